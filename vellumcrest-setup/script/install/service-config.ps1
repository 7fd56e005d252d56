# A service's settings as the collectors need them: its command as stored, its start type, its
# key's access control and its environment. Each function is one platform call, so that tests
# can replace it.

function Open-ServiceKey([string] $Name, $Rights, [bool] $Writable) {
    # Opened with only the rights the call needs; a key object that changes anything, its
    # access control included, must also be opened as writable.
    $path = 'SYSTEM\CurrentControlSet\Services\' + $Name
    $check = [Microsoft.Win32.RegistryKeyPermissionCheck]::ReadSubTree
    if ($Writable) {
        $check = [Microsoft.Win32.RegistryKeyPermissionCheck]::ReadWriteSubTree
    }
    $key = [Microsoft.Win32.Registry]::LocalMachine.OpenSubKey($path, $check, $Rights)
    if ($null -eq $key) {
        throw ('The registry key of the {0} service was not found.' -f $Name)
    }
    return $key
}

function Get-ServiceImagePath([string] $Name) {
    # As stored: "%COMPUTERNAME%" and the like stay unexpanded, so that a command written back
    # later still expands at each start of the service. Nothing when there is no such value.
    $key = Open-ServiceKey $Name ([System.Security.AccessControl.RegistryRights]::ReadKey) $false
    try {
        return $key.GetValue('ImagePath', $null, [Microsoft.Win32.RegistryValueOptions]::DoNotExpandEnvironmentNames)
    } finally {
        $key.Dispose()
    }
}

function Set-ServiceImagePath([string] $Name, [string] $Command) {
    # The service manager reads the command at each start of the service.
    $key = Open-ServiceKey $Name ([System.Security.AccessControl.RegistryRights]::ReadKey -bor [System.Security.AccessControl.RegistryRights]::SetValue) $true
    try {
        $key.SetValue('ImagePath', $Command, [Microsoft.Win32.RegistryValueKind]::ExpandString)
    } finally {
        $key.Dispose()
    }
}

function Set-ServiceAutomaticStart([string] $Name) {
    # Through the service manager, which keeps its own copy of the start type.
    Microsoft.PowerShell.Management\Set-Service -Name $Name -StartupType Automatic -ErrorAction Stop 3>&1 4>&1 | Write-CommandMessages
}

function New-AgentService([string] $Name, [string] $DisplayName, [string] $Command) {
    # The default account, LocalSystem; the command is stored as REG_EXPAND_SZ.
    $null = Microsoft.PowerShell.Management\New-Service -Name $Name -DisplayName $DisplayName -BinaryPathName $Command -StartupType Automatic -ErrorAction Stop 3>&1 4>&1 | Write-CommandMessages
}

function Set-ServiceKeySecurity([string] $Name, [string] $Sddl) {
    # Only the access list is written; owner and auditing stay as they are. RegistryKey's own
    # SetAccessControl exists in .NET Framework and in .NET alike.
    $security = Microsoft.PowerShell.Utility\New-Object System.Security.AccessControl.RegistrySecurity
    $security.SetSecurityDescriptorSddlForm($Sddl, [System.Security.AccessControl.AccessControlSections]::Access)
    $key = Open-ServiceKey $Name ([System.Security.AccessControl.RegistryRights]::ReadKey -bor [System.Security.AccessControl.RegistryRights]::ChangePermissions) $true
    try {
        $key.SetAccessControl($security)
    } finally {
        $key.Dispose()
    }
}

function Get-ServiceEnvironment([string] $Name) {
    # The lines of the service's Environment value; none when the value is absent.
    $key = Open-ServiceKey $Name ([System.Security.AccessControl.RegistryRights]::ReadKey) $false
    try {
        $value = $key.GetValue('Environment', $null, [Microsoft.Win32.RegistryValueOptions]::DoNotExpandEnvironmentNames)
    } finally {
        $key.Dispose()
    }
    if ($null -eq $value) {
        return ,([string[]] @())
    }
    return ,([string[]] @($value))
}

function Set-ServiceEnvironment([string] $Name, [string[]] $Lines) {
    $key = Open-ServiceKey $Name ([System.Security.AccessControl.RegistryRights]::ReadKey -bor [System.Security.AccessControl.RegistryRights]::SetValue) $true
    try {
        $key.SetValue('Environment', $Lines, [Microsoft.Win32.RegistryValueKind]::MultiString)
    } finally {
        $key.Dispose()
    }
}
