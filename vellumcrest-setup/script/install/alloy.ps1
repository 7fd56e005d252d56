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

function Invoke-AlloyEnrollment($Run, $InstallerProfile, [string] $Version) {
    # Returns the receipt of the new enrollment; the bootstrap file is written and the receipt
    # saved before anything else changes, so that a repeated run does not enroll again.
    Write-Log 'Enrolling this machine...'
    $answer = Invoke-Enrollment $InstallerProfile $Run.Kind.VersionMember $Version
    $token = $answer.token
    $instanceId = $answer.instance_id
    $bootstrap = $answer.bootstrap
    $flags = $answer.flags
    if (-not (Test-AlloyToken $token) -or -not (Test-InstanceId $instanceId) -or $bootstrap -isnot [string] -or $bootstrap -eq '') {
        throw 'Invalid enrollment response.'
    }
    $flagList = Get-AlloyFlagList $flags
    Add-Secret $token
    Write-Private (Get-AlloyBootstrapPath $Run) $bootstrap
    $state = [pscustomobject] [ordered] @{
        agent_url = $InstallerProfile.agent_url
        mode = 'enroll'
        instance_id = $instanceId
        flags = [string[]] $flagList
    }
    Save-State $state
    return $state
}

function Get-AlloyBootstrapPath($Run) {
    return Microsoft.PowerShell.Management\Join-Path $Run.DataDir 'vellumcrest.alloy'
}

function Get-AlloyServiceArguments($Run, $Flags) {
    $storage = Microsoft.PowerShell.Management\Join-Path $Run.DataDir 'data'
    $arguments = Microsoft.PowerShell.Utility\New-Object 'System.Collections.Generic.List[string]'
    $arguments.Add('run')
    $arguments.Add((Get-AlloyBootstrapPath $Run))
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

function Get-AlloyDriver {
    return [pscustomobject] @{
        Ownership = [pscustomobject] @{
            ComparesMode = $false
            ReceiptElsewhere = 'This installation belongs to a different server. Remove it with credential purge before moving it.'
            ServiceUnowned = 'The {0} service already exists and is not owned by this installer. Migrate or remove that installation first.'
            Check = $null
        }
        Prepare = { param($Run, $Install) Initialize-AlloyInstall $Run $Install }
        Install = { param($Run, $Install) Install-Alloy $Run $Install }
        Restore = $null
        Complete = { param($Run, $Install) Complete-AlloyInstall $Run }
        Remove = { param($Run, $Purge) Remove-AlloyAgent }
    }
}

function Initialize-AlloyInstall($Run, $Install) {
    # The machine's identity: enrolled now, or kept from the receipt with its bootstrap file.
    # Alloy publishes x64 Windows builds only.
    $Install.Version = (Get-PayloadEntry $Run.Agent 'amd64').Version
    $Install.Family.ServiceExisted = $null -ne (Get-AgentService $Run.ServiceName)
    if ($null -eq $Install.State) {
        $Install.State = Invoke-AlloyEnrollment $Run $Install.Profile $Install.Version
    } elseif (-not [System.IO.File]::Exists((Get-AlloyBootstrapPath $Run))) {
        throw 'The saved Alloy bootstrap is missing. Remove the installation with credential purge and install again.'
    } else {
        Write-Log 'Keeping the existing machine identity.'
    }
}

function Install-Alloy($Run, $Install) {
    # From here on the run changes what Alloy runs with, and nothing is put back on a failure:
    # only a run that ends with the service running shows the version again.
    $state = $Install.State
    $version = $Install.Version
    if (-not (Test-AlloyRegistryKey)) {
        New-AlloyRegistryKey
    }
    Set-AlloyRegistryDefaultValue (Microsoft.PowerShell.Management\Join-Path (Get-AlloyDirectory) 'alloy-windows-amd64.exe')
    Set-AlloyRegistryArguments (Get-AlloyServiceArguments $Run $state.flags)

    $installedVersion = $null
    if ($null -ne $state.PSObject.Properties['version']) {
        $installedVersion = [string] $state.version
    }
    if (-not $Install.Family.ServiceExisted -or $installedVersion -cne $version) {
        Install-AlloyPayload $Run $state $version
    }

    if ($null -eq (Get-AgentService $Run.ServiceName)) {
        throw 'The Alloy installer did not create its service.'
    }
    Set-ServiceFailureActions $Run.ServiceName
    Set-AgentProxyEnvironment $Run.ServiceName
}

function Install-AlloyPayload($Run, $State, [string] $Version) {
    $installer = Get-Payload $Run.Agent
    Write-Log ('Installing Alloy {0}...' -f $Version)
    $exitCode = Invoke-AlloyInstaller $installer
    if ($exitCode -ne 0) {
        throw ('The Alloy installer failed (exit {0}).' -f $exitCode)
    }
    Save-State ([ordered] @{
        agent_url = $State.agent_url
        mode = 'enroll'
        instance_id = $State.instance_id
        flags = [string[]] @($State.flags)
        version = $Version
    })
}

function Complete-AlloyInstall($Run) {
    Stop-AgentService $Run.ServiceName
    Start-AgentService $Run.ServiceName
    Wait-AgentServiceRunning $Run.ServiceName 30
    Write-Log 'The service is running. Confirm its heartbeat in Fleet > Agents.'
}

function Remove-AlloyAgent {
    # Alloy's own uninstaller removes its service, its registry key and its program files.
    # "_?=" makes it run in place instead of from a temporary copy, so that it can be waited for.
    $alloyDir = Get-AlloyDirectory
    $uninstaller = Microsoft.PowerShell.Management\Join-Path $alloyDir 'uninstall.exe'
    if (-not [System.IO.File]::Exists($uninstaller)) {
        return
    }
    $exitCode = Start-WaitedProcess $uninstaller ('/S _?={0}' -f $alloyDir)
    if ($exitCode -ne 0) {
        throw ('The Alloy uninstaller failed (exit {0}).' -f $exitCode)
    }
    # What the uninstaller left behind; a leftover here harms nothing.
    try {
        if ([System.IO.Directory]::Exists($alloyDir)) {
            Remove-ItemTree $alloyDir
        }
    } catch {
        $null = $_
    }
}
