# The removal executable "setup.exe" beside the agent, and the entry in Windows' list of
# installed programs whose uninstall commands run it.

function Get-RemovalEntryKeyPath {
    return 'HKLM:\SOFTWARE\Microsoft\Windows\CurrentVersion\Uninstall\Vellumcrest-{0}' -f $script:agent
}

function Get-RemovalEntryValues([string] $Executable, [string] $Version) {
    # The values of the entry, in the order they are written.
    $uninstall = '"{0}" --uninstall {1}' -f $Executable, $script:agent
    return @(
        [pscustomobject] @{ Name = 'DisplayName'; Type = 'String'; Value = '{0} (Vellumcrest)' -f $script:label }
        [pscustomobject] @{ Name = 'DisplayVersion'; Type = 'String'; Value = $Version }
        [pscustomobject] @{ Name = 'Publisher'; Type = 'String'; Value = 'Tessevane' }
        [pscustomobject] @{ Name = 'InstallLocation'; Type = 'String'; Value = $script:programDir }
        [pscustomobject] @{ Name = 'UninstallString'; Type = 'String'; Value = $uninstall }
        [pscustomobject] @{ Name = 'QuietUninstallString'; Type = 'String'; Value = $uninstall + ' --quiet' }
        [pscustomobject] @{ Name = 'NoModify'; Type = 'DWord'; Value = 1 }
        [pscustomobject] @{ Name = 'NoRepair'; Type = 'DWord'; Value = 1 }
    )
}

function Install-RemovalEntry([string] $Version) {
    # Returns the removal executable's path. The bootstrapper writes its own copy, with the
    # installer profile cleared, replacing an earlier one. Quiet: a failure is a line on its
    # standard error, which is logged here; a message box would wait, unseen, in a run under
    # SYSTEM.
    $executable = Join-Path $script:programDir 'setup.exe'
    Invoke-Checked $env:VELLUMCREST_SETUP_EXE @('--write-uninstaller', $executable, '--quiet')
    Set-RemovalEntryKey (Get-RemovalEntryKeyPath) (Get-RemovalEntryValues $executable $Version)
    return $executable
}

function Test-RemovalEntry {
    # Whether both halves are in place: the removal executable, and the key with every value its
    # commands need. The version shown is left out of the comparison: it may come from an
    # earlier catalog.
    $executable = Join-Path $script:programDir 'setup.exe'
    if (-not [System.IO.File]::Exists($executable)) {
        return $false
    }
    $present = Get-RemovalEntryKeyValues (Get-RemovalEntryKeyPath)
    if ($null -eq $present) {
        return $false
    }
    foreach ($value in Get-RemovalEntryValues $executable '') {
        $found = $present.PSObject.Properties[$value.Name]
        if ($null -eq $found -or ($value.Name -cne 'DisplayVersion' -and [string] $found.Value -cne [string] $value.Value)) {
            return $false
        }
    }
    return $true
}

function Get-RemovalEntryKeyValues([string] $KeyPath) {
    # The key's values as the properties of one object, or nothing when there is no such key.
    if (-not (Test-Path -LiteralPath $KeyPath)) {
        return $null
    }
    return Get-ItemProperty -LiteralPath $KeyPath -ErrorAction Stop
}

function Set-RemovalEntryKey([string] $KeyPath, $Values) {
    # The key is created anew, so that no value of an earlier entry survives.
    $null = New-Item -Path $KeyPath -Force -ErrorAction Stop
    foreach ($value in $Values) {
        $null = New-ItemProperty -LiteralPath $KeyPath -Name $value.Name -PropertyType $value.Type -Value $value.Value -Force -ErrorAction Stop
    }
}

function Remove-RemovalEntryKey([string] $KeyPath) {
    # With everything below it; an entry that is not there is no error.
    if (Test-Path -LiteralPath $KeyPath) {
        Remove-Item -LiteralPath $KeyPath -Recurse -Force -ErrorAction Stop
    }
}
