# The removal executable "setup.exe" beside the agent, and the entry in Windows' list of
# installed programs whose uninstall commands run it.

function Get-RemovalProgramPath {
    return Microsoft.PowerShell.Management\Join-Path $script:run.ProgramDir $script:run.Callbacks.RemovalProgram
}

function Get-RemovalEntryKeyPath {
    return 'HKLM:\SOFTWARE\Microsoft\Windows\CurrentVersion\Uninstall\Vellumcrest-{0}' -f $script:run.Agent
}

function Get-RemovalEntryValues([string] $Executable) {
    # The values that make the entry removable, in the order they are written: the commands
    # first, the name that lists the entry among the installed programs last. The version, by
    # which deployment tools detect an installation, is not among them (Set-RemovalEntryVersion).
    $callbacks = $script:run.Callbacks
    $uninstall = '"{0}" {1} {2}' -f $Executable, $callbacks.UninstallOption, $script:run.Agent
    return @(
        [pscustomobject] @{ Name = 'UninstallString'; Type = 'String'; Value = $uninstall }
        [pscustomobject] @{ Name = 'QuietUninstallString'; Type = 'String'; Value = $uninstall + ' ' + $callbacks.QuietOption }
        [pscustomobject] @{ Name = 'InstallLocation'; Type = 'String'; Value = $script:run.ProgramDir }
        [pscustomobject] @{ Name = 'Publisher'; Type = 'String'; Value = 'Tessevane' }
        [pscustomobject] @{ Name = 'NoModify'; Type = 'DWord'; Value = 1 }
        [pscustomobject] @{ Name = 'NoRepair'; Type = 'DWord'; Value = 1 }
        [pscustomobject] @{ Name = 'DisplayName'; Type = 'String'; Value = '{0} (Vellumcrest)' -f $script:run.Label }
    )
}

function Install-RemovalEntry {
    # Returns the removal executable's path. The bootstrapper writes its own copy, with the
    # installer profile cleared, replacing an earlier one. Quiet: a failure is a line on its
    # standard error, which is logged here; a message box would wait, unseen, in a run under
    # SYSTEM. The entry gets everything but its version: an entry cut short anywhere can remove
    # the agent, and does not pass for an installation.
    $executable = Get-RemovalProgramPath
    Clear-RemovalEntryVersion
    Invoke-Checked $env:VELLUMCREST_SETUP_EXE @($script:run.Callbacks.WriteUninstallerOption, $executable, $script:run.Callbacks.QuietOption)
    Set-RemovalEntryKey (Get-RemovalEntryKeyPath) (Get-RemovalEntryValues $executable)
    return $executable
}

function Set-RemovalEntryVersion([string] $Version) {
    # The last write of a run that ends with a complete installation. Deployment tools detect
    # the installation by this value, so it stands only beside the commands that remove it.
    Set-RemovalEntryValue (Get-RemovalEntryKeyPath) ([pscustomobject] @{ Name = 'DisplayVersion'; Type = 'String'; Value = $Version })
}

function Get-RemovalEntryVersion {
    # The version the entry shows, or nothing when there is no entry or no version.
    $present = Get-RemovalEntryKeyValues (Get-RemovalEntryKeyPath)
    if ($null -eq $present -or $null -eq $present.PSObject.Properties['DisplayVersion']) {
        return $null
    }
    return [string] $present.DisplayVersion
}

function Clear-RemovalEntryVersion {
    # Before a run changes what the installation runs on: until it ends complete, or has put
    # back what was there, a deployment tool must not take the machine for installed.
    Remove-RemovalEntryValue (Get-RemovalEntryKeyPath) 'DisplayVersion'
}

function Restore-RemovalEntryVersion($Version) {
    # After a failed run that left the previous installation in place, or put it back: that
    # installation's version again, beside the commands that remove it. The commands are the
    # same for the installation put back, so an entry cut short by the failure is written again
    # first. This never fails: the failure that led here is the one the run reports, and an entry
    # without a version only makes the deployment tool run the installer again.
    if ($null -eq $Version -or $Version -eq '') {
        return
    }
    try {
        $executable = Get-RemovalProgramPath
        if (-not (Test-RemovalEntryCommands) -and [System.IO.File]::Exists($executable)) {
            Set-RemovalEntryKey (Get-RemovalEntryKeyPath) (Get-RemovalEntryValues $executable)
        }
        if (Test-RemovalEntryCommands) {
            Set-RemovalEntryVersion $Version
        }
    } catch {
        $null = $_
    }
}

function Test-RemovalEntryCommands {
    # Whether the entry can remove the installation: the removal executable, and the key with
    # every value its commands need.
    $executable = Get-RemovalProgramPath
    if (-not [System.IO.File]::Exists($executable)) {
        return $false
    }
    $present = Get-RemovalEntryKeyValues (Get-RemovalEntryKeyPath)
    if ($null -eq $present) {
        return $false
    }
    foreach ($value in Get-RemovalEntryValues $executable) {
        $found = $present.PSObject.Properties[$value.Name]
        if ($null -eq $found -or [string] $found.Value -cne [string] $value.Value) {
            return $false
        }
    }
    return $true
}

function Test-RemovalEntry {
    # Whether the entry is whole: its commands, and a version. The version itself is left out
    # of the comparison: it may come from an earlier catalog.
    $version = Get-RemovalEntryVersion
    return $null -ne $version -and $version -ne '' -and (Test-RemovalEntryCommands)
}

function Get-RemovalEntryKeyValues([string] $KeyPath) {
    # The key's values as the properties of one object, or nothing when there is no such key.
    if (-not (Microsoft.PowerShell.Management\Test-Path -LiteralPath $KeyPath)) {
        return $null
    }
    return Microsoft.PowerShell.Management\Get-ItemProperty -LiteralPath $KeyPath -ErrorAction Stop
}

function Set-RemovalEntryKey([string] $KeyPath, $Values) {
    New-RemovalEntryKey $KeyPath
    foreach ($value in $Values) {
        Set-RemovalEntryValue $KeyPath $value
    }
}

function New-RemovalEntryKey([string] $KeyPath) {
    # The key is created anew, so that no value of an earlier entry survives.
    $null = Microsoft.PowerShell.Management\New-Item -Path $KeyPath -Force -ErrorAction Stop
}

function Set-RemovalEntryValue([string] $KeyPath, $Value) {
    $null = Microsoft.PowerShell.Management\New-ItemProperty -LiteralPath $KeyPath -Name $Value.Name -PropertyType $Value.Type -Value $Value.Value -Force -ErrorAction Stop
}

function Remove-RemovalEntryValue([string] $KeyPath, [string] $Name) {
    # A value or key that is not there is no error.
    if ((Microsoft.PowerShell.Management\Test-Path -LiteralPath $KeyPath) -and $null -ne (Microsoft.PowerShell.Management\Get-ItemProperty -LiteralPath $KeyPath -ErrorAction Stop).PSObject.Properties[$Name]) {
        Microsoft.PowerShell.Management\Remove-ItemProperty -LiteralPath $KeyPath -Name $Name -Force -ErrorAction Stop
    }
}

function Remove-RemovalEntryKey([string] $KeyPath) {
    # With everything below it; an entry that is not there is no error.
    if (Microsoft.PowerShell.Management\Test-Path -LiteralPath $KeyPath) {
        Microsoft.PowerShell.Management\Remove-Item -LiteralPath $KeyPath -Recurse -Force -ErrorAction Stop
    }
}
