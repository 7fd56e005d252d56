# Alloy's service wrapper starts Alloy with the values of this key, and Alloy's installer keeps
# what it finds there. Each function is one registry call, so that tests can replace it.

function Get-AlloyDirectory {
    # Where Alloy's installer puts its program files and its uninstaller.
    return Microsoft.PowerShell.Management\Join-Path (Microsoft.PowerShell.Management\Join-Path (Get-MachineFolder 'ProgramFiles') 'GrafanaLabs') 'Alloy'
}

function Get-AlloyRegistryKeyPath {
    return 'HKLM:\SOFTWARE\GrafanaLabs\Alloy'
}

function Test-AlloyRegistryKey {
    return Microsoft.PowerShell.Management\Test-Path -LiteralPath (Get-AlloyRegistryKeyPath)
}

function New-AlloyRegistryKey {
    # -Force creates the missing parent keys. On an existing key it would recreate the key
    # empty, so it is called only when the key is absent.
    $null = Microsoft.PowerShell.Management\New-Item -Path (Get-AlloyRegistryKeyPath) -Force
}

function Set-AlloyRegistryDefaultValue([string] $Value) {
    Microsoft.PowerShell.Management\Set-Item -LiteralPath (Get-AlloyRegistryKeyPath) -Value $Value
}

function Set-AlloyRegistryArguments([string[]] $Arguments) {
    # Replaces a value of that name whatever its type.
    $null = Microsoft.PowerShell.Management\New-ItemProperty -LiteralPath (Get-AlloyRegistryKeyPath) -Name 'Arguments' -PropertyType MultiString -Value $Arguments -Force
}
