# Alloy's own installer owns its program files and its service "Alloy", which starts Alloy with
# the arguments under Alloy's registry key. The installer keeps arguments it finds there, so the
# machine enrolls and the arguments are written first, and the installer runs after them.

function Test-AlloyFlag($Flag) {
    # "--", a letter, then letters, digits, "." and "-", optionally "=" and a value of letters,
    # digits, ".", "_" and "-". Both letter cases are spelt out instead of asking for case-blind
    # matching, which would also let look-alikes such as the Kelvin sign through.
    return $Flag -is [string] -and [regex]::IsMatch($Flag, '\A--[A-Za-z][A-Za-z0-9.-]*(?:=[A-Za-z0-9._-]+)?\z')
}

function Get-AlloyFlagList($Flags) {
    # A lone string is a list of one. The flags become separate arguments of the service, so
    # nothing but the plain flag shape may pass.
    if ($Flags -is [string]) {
        $list = @($Flags)
    } elseif ($Flags -is [System.Array]) {
        $list = @($Flags)
    } else {
        throw 'Invalid enrollment response.'
    }
    foreach ($flag in $list) {
        if (-not (Test-AlloyFlag $flag)) {
            throw 'Invalid enrollment response.'
        }
    }
    return , ([string[]] $list)
}

function Invoke-AlloyEnrollment($InstallerProfile, [string] $Version) {
    # Returns the receipt of the new enrollment; the bootstrap file is written and the receipt
    # saved before anything else changes, so that a repeated run does not enroll again.
    Write-Log 'Enrolling this machine...'
    $answer = Invoke-Enrollment $InstallerProfile 'alloy_version' $Version
    $token = $answer.token
    $instanceId = $answer.instance_id
    $bootstrap = $answer.bootstrap
    $flags = $answer.flags
    if (-not (Test-AlloyToken $token) -or -not (Test-InstanceId $instanceId) -or $bootstrap -isnot [string] -or $bootstrap -eq '') {
        throw 'Invalid enrollment response.'
    }
    $flagList = Get-AlloyFlagList $flags
    Add-Secret $token
    Write-Private (Get-AlloyBootstrapPath) $bootstrap
    $state = [pscustomobject] [ordered] @{
        agent_url = $InstallerProfile.agent_url
        mode = 'enroll'
        instance_id = $instanceId
        flags = [string[]] $flagList
    }
    Save-State $state
    return $state
}

function Get-AlloyBootstrapPath {
    return Microsoft.PowerShell.Management\Join-Path $script:run.DataDir 'vellumcrest.alloy'
}

function Get-AlloyServiceArguments($Flags) {
    $storage = Microsoft.PowerShell.Management\Join-Path $script:run.DataDir 'data'
    $arguments = Microsoft.PowerShell.Utility\New-Object 'System.Collections.Generic.List[string]'
    $arguments.Add('run')
    $arguments.Add((Get-AlloyBootstrapPath))
    $arguments.Add('--storage.path=' + $storage)
    foreach ($flag in @($Flags)) {
        $arguments.Add($flag)
    }
    return , $arguments.ToArray()
}

function Invoke-AlloyInstaller([string] $Path) {
    # Started as a process of its own and waited for: it is a GUI program, which a direct call
    # would leave running in the background.
    return Start-WaitedProcess $Path '/S'
}

function Install-Alloy($InstallerProfile) {
    # Alloy publishes x64 Windows builds only.
    $version = (Get-PayloadEntry $script:run.Agent 'amd64').Version
    $state = Read-State
    if ($null -ne $state -and -not [string]::Equals([string] $state.agent_url, [string] $InstallerProfile.agent_url, [System.StringComparison]::OrdinalIgnoreCase)) {
        throw (New-SetupFailure 'BelongsElsewhere' 'This installation belongs to a different server. Remove it with credential purge before moving it.')
    }
    $serviceExisted = $null -ne (Get-AgentService $script:run.ServiceName)
    if ($serviceExisted -and $null -eq $state) {
        throw (New-SetupFailure 'BelongsElsewhere' 'The Alloy service already exists and is not owned by this installer. Migrate or remove that installation first.')
    }

    if ($null -eq $state) {
        $state = Invoke-AlloyEnrollment $InstallerProfile $version
    } elseif (-not [System.IO.File]::Exists((Get-AlloyBootstrapPath))) {
        throw 'The saved Alloy bootstrap is missing. Remove the installation with credential purge and install again.'
    } else {
        Write-Log 'Keeping the existing machine identity.'
    }

    # From here on the run changes what Alloy runs with, and nothing is put back on a failure:
    # only a run that ends with the service running shows the version again.
    Clear-RemovalEntryVersion
    if (-not (Test-AlloyRegistryKey)) {
        New-AlloyRegistryKey
    }
    Set-AlloyRegistryDefaultValue (Microsoft.PowerShell.Management\Join-Path (Get-AlloyDirectory) 'alloy-windows-amd64.exe')
    Set-AlloyRegistryArguments (Get-AlloyServiceArguments $state.flags)

    $installedVersion = $null
    if ($null -ne $state.PSObject.Properties['version']) {
        $installedVersion = [string] $state.version
    }
    if (-not $serviceExisted -or $installedVersion -cne $version) {
        $installer = Get-Payload $script:run.Agent
        Write-Log ('Installing Alloy {0}...' -f $version)
        $exitCode = Invoke-AlloyInstaller $installer
        if ($exitCode -ne 0) {
            throw ('The Alloy installer failed (exit {0}).' -f $exitCode)
        }
        Save-State ([ordered] @{
            agent_url = $state.agent_url
            mode = 'enroll'
            instance_id = $state.instance_id
            flags = [string[]] @($state.flags)
            version = $version
        })
    }

    if ($null -eq (Get-AgentService $script:run.ServiceName)) {
        throw 'The Alloy installer did not create its service.'
    }
    Set-ServiceFailureActions $script:run.ServiceName
    Set-AgentProxyEnvironment $script:run.ServiceName
    $null = Install-RemovalEntry
    Stop-AgentService $script:run.ServiceName
    Start-AgentService $script:run.ServiceName
    Wait-AgentServiceRunning $script:run.ServiceName 30
    Write-Log 'The service is running. Confirm its heartbeat in Fleet > Agents.'
    Set-RemovalEntryVersion $version
}
