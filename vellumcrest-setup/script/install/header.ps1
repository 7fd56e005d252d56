# Executed from the bootstrapper. Configuration arrives as JSON on stdin,
# never as PowerShell source or an enrollment-token command-line argument.
param($inputData)

# One run performs one action (install, activate, uninstall or watch) for one agent kind and
# ends with exit code 0, or the code of its failure's class. Every line the run writes passes
# through Write-Log, which removes the secrets known to the run. Calls that only Windows can make
# sit in small functions of their own, so that the logic around them can be exercised anywhere.
# Cmdlets are called by their module-qualified names (Microsoft.PowerShell.Management\Join-Path),
# so that no alias or function defined in the session can stand in for them.
