# Executed from the bootstrapper. Configuration arrives as JSON on stdin,
# never as PowerShell source or an enrollment-token command-line argument.
param($inputData)

$payloadCatalogText = '__PAYLOADS__'
$windowsArch = '__ARCH__'
$tripleArch = '__TRIPLE_ARCH__'
$setupVersion = '__VERSION__'
