# Telegraf and Vector run as a service that this installer owns, connected to the server with
# the machine's own credential, or in class mode with the credential that every clone of one
# prepared image shares. The same operation repairs and upgrades an installation whose receipt
# shows it to be ours.

function Get-CollectorDriver {
    return [pscustomobject] @{
        Ownership = [pscustomobject] @{
            ComparesMode = $true
            ReceiptElsewhere = 'This installation belongs to a different server or enrollment mode. Remove it with credential purge before moving it.'
            ServiceUnowned = 'The {0} service already exists and is not owned by this installer. Migrate or remove that installation first.'
            Check = { param($Run, $Install) Assert-CollectorService $Run }
        }
        Prepare = { param($Run, $Install) Initialize-CollectorInstall $Run $Install }
        Install = { param($Run, $Install) Install-Collector $Run $Install }
        Restore = { param($Run, $Install) Restore-Collector $Run $Install }
        Complete = { param($Run, $Install) Complete-CollectorInstall $Run $Install }
        Remove = { param($Run, $Purge) Remove-KindService $Run }
    }
}

function Assert-CollectorService($Run) {
    # A service of the name that exists by now has a receipt beside it; it must also run an
    # executable from this installer's program directory.
    if ($null -ne (Get-AgentService $Run.ServiceName)) {
        $command = Get-ServiceImagePath $Run.ServiceName
        $ownedPrefix = '"' + $Run.ProgramDir + '\'
        if ($command -isnot [string] -or -not $command.StartsWith($ownedPrefix, [System.StringComparison]::OrdinalIgnoreCase)) {
            throw (New-SetupFailure 'BelongsElsewhere' 'The existing service does not run an agent owned by this installer.')
        }
    }
    # Upstream Telegraf installs under this name; two Telegraf services would fight over the
    # same inputs.
    if ($Run.Kind.ForeignService -ne '' -and $null -ne (Get-AgentService $Run.Kind.ForeignService)) {
        throw (New-SetupFailure 'BelongsElsewhere' 'Another Telegraf service exists. Migrate or remove it before installing an additional collector.')
    }
}

function Get-CollectorUserAgent($Run, [string] $Version) {
    return $Run.Kind.UserAgent -f $Version
}

function New-CollectorIdentity($Run, $InstallerProfile, [bool] $ClassMode, [string] $Version) {
    $base = Get-ServerBase $InstallerProfile.agent_url
    if ($ClassMode) {
        # The profile's token is the shared class credential; Windows puts each clone's own
        # name in place of %COMPUTERNAME% at every start of the service.
        $token = [string] $InstallerProfile.enrollment_token
        $instanceId = ''
        $configUrl = $base + $Run.Kind.ConfigPath + '?host=%COMPUTERNAME%'
        Add-Secret $token
    } else {
        Write-Log 'Enrolling this machine...'
        $answer = Invoke-Enrollment $InstallerProfile $Run.Kind.VersionMember $Version
        $token = $answer.token
        # Hidden from every line from here on, a refused answer's message included.
        if ($token -is [string]) {
            Add-Secret $token
        }
        $instanceId = $answer.instance_id
        if (-not (Test-CollectorToken $token) -or -not (Test-InstanceId $instanceId)) {
            throw 'Invalid enrollment response.'
        }
        $configUrl = $base + $Run.Kind.ConfigPath
    }
    return [pscustomobject] @{
        token = $token
        instance_id = $instanceId
        config_url = $configUrl
        agent_url = $InstallerProfile.agent_url
        mode = $InstallerProfile.mode
        user_agent = Get-CollectorUserAgent $Run $Version
    }
}

function Get-VectorBootstrapPath($Run) {
    return Microsoft.PowerShell.Management\Join-Path $Run.DataDir 'bootstrap.toml'
}

function Write-VectorBootstrap($Run, $Identity) {
    # Vector fetches its configuration through this provider; the file holds the credential and
    # so lives only in the protected data directory.
    $lines = @(
        '[provider]'
        'type = "http"'
        ('url = "{0}"' -f $Identity.config_url)
        'poll_interval_secs = 60'
        ''
        '[provider.request.headers]'
        ('Authorization = "Bearer {0}"' -f $Identity.token)
    )
    Write-Private (Get-VectorBootstrapPath $Run) (($lines | Microsoft.PowerShell.Core\ForEach-Object { $_ + "`n" }) -join '')
}

function Get-CollectorCommand($Run, [string] $Executable, $Identity) {
    # The credential never goes on the command line: Telegraf takes it from the service
    # environment, Vector from its bootstrap file.
    if ($Run.Kind.ConfigSource -eq 'bootstrap-file') {
        return '"{0}" --config "{1}"' -f $Executable, (Get-VectorBootstrapPath $Run)
    }
    return '"{0}" --service-name {1} --config "{2}" --config-url-watch-interval 1m --config-url-retry-attempts -1' -f $Executable, $Run.ServiceName, $Identity.config_url
}

function Get-TelegrafEnvironment([string[]] $Current, $Identity) {
    # Lines of other names stay, in their order, ahead of the two that this installer manages;
    # old values of those two are replaced, not repeated.
    $lines = Microsoft.PowerShell.Utility\New-Object 'System.Collections.Generic.List[string]'
    foreach ($line in $Current) {
        # An empty entry would end the multi-string value early and cut off the lines after it.
        if (-not [string]::IsNullOrEmpty($line) -and $line -notmatch '^(TELEGRAF_CONTROLLER_TOKEN|VELLUMCREST_INSTANCE_ID)=') {
            $lines.Add($line)
        }
    }
    $lines.Add('TELEGRAF_CONTROLLER_TOKEN=' + $Identity.token)
    if ($Identity.instance_id -ne '') {
        $lines.Add('VELLUMCREST_INSTANCE_ID=' + $Identity.instance_id)
    }
    return ,$lines.ToArray()
}

function Set-CollectorService($Run, [string] $Command, $Identity, [bool] $ServiceExists) {
    if ($ServiceExists) {
        # An existing service keeps its own display name.
        Set-ServiceImagePath $Run.ServiceName $Command
        Set-ServiceAutomaticStart $Run.ServiceName
    } else {
        New-AgentService $Run.ServiceName ('{0} (Vellumcrest)' -f $Run.Label) $Command
    }
    # Registry values carry no access control of their own: the key's guards the credential in
    # the service environment.
    Set-ServiceKeySecurity $Run.ServiceName 'D:PAI(A;CI;KA;;;SY)(A;CI;KA;;;BA)'
    if ($Run.Kind.ConfigSource -eq 'environment') {
        $environment = Get-TelegrafEnvironment (Get-ServiceEnvironment $Run.ServiceName) $Identity
        Set-ServiceEnvironment $Run.ServiceName (Get-ProxyEnvironment $environment (Get-AgentProxy))
        if ($Run.Kind.EventLogSource -and -not (Test-EventLogSource $Run.ServiceName)) {
            New-EventLogSource $Run.ServiceName
        }
    } else {
        Set-AgentProxyEnvironment $Run.ServiceName
    }
    Set-ServiceFailureActions $Run.ServiceName
}

function Complete-CollectorInstall($Run, $Install) {
    if ($Install.Family.ClassMode) {
        # The class credential is shared: the machine that prepares the image must not register
        # itself as a member, so its service stays stopped and nothing tries to start it.
        Unregister-MinuteTask $Run.TaskName
        Write-Log 'Class image configured. The service starts automatically on each clone.'
    } else {
        # The service runs, or the activation task waits for its configuration: complete.
        $null = Activate $Run $Install.Family.Identity
    }
}

function Restore-ServiceCommand($Run, [string] $Command) {
    Set-ServiceImagePath $Run.ServiceName $Command
    try {
        Start-AgentService $Run.ServiceName
    } catch {
        # The failure that led here is the one the run reports; the previous command is back
        # in place either way.
    }
    Write-Log 'Restored the previous service command.'
}

function Stop-ExistingCollector($Run, $ExistingService) {
    # Stops the service this run found, and notes it: from then on a failure restores it.
    if ($null -ne $ExistingService) {
        Clear-RemovalEntryVersion
        Stop-AgentService $Run.ServiceName
        $ExistingService.Stopped = $true
    }
}

function Initialize-CollectorInstall($Run, $Install) {
    # An existing service is ours by now. Once this run has stopped it, whether to replace its
    # executable or to change its settings, a failure puts it back on the command it ran before
    # and starts it again, and its removal entry shows the version it showed before; its version
    # is taken away only when it is stopped. Without a service the installation is not
    # complete, whatever an entry left by a run that did not complete, or by a service deleted
    # since, says: its version goes at once.
    $Install.Version = [string] $Run.Payloads.($Run.Agent).version
    $Install.Family.ClassMode = $Install.Profile.mode -eq 'class'
    $Install.Family.Existing = $null
    if ($null -ne (Get-AgentService $Run.ServiceName)) {
        $Install.Family.Existing = [pscustomobject] @{
            PreviousCommand = Get-ServiceImagePath $Run.ServiceName
            PreviousVersion = Get-RemovalEntryVersion
            Stopped = $false
        }
        $Install.TakeVersionAway = $false
    }
}

function Install-Collector($Run, $Install) {
    $existingService = $Install.Family.Existing
    $Install.Restorable = $null -ne $existingService
    # The payload stops the service only when the executable it runs must be replaced.
    $executable = Get-Payload $Run.Agent { Stop-ExistingCollector $Run $existingService }

    if ($null -eq $Install.State) {
        $identity = New-CollectorIdentity $Run $Install.Profile $Install.Family.ClassMode $Install.Version
        # Saved before any service change, so that a repeated run after a later failure
        # reuses this identity instead of spending another use of the enrollment token.
        Save-State $identity
    } else {
        Write-Log 'Keeping the existing machine identity.'
        $identity = $Install.State
    }
    $Install.Family.Identity = $identity

    if ($Run.Kind.ConfigSource -eq 'bootstrap-file') {
        Write-VectorBootstrap $Run $identity
    }
    $command = Get-CollectorCommand $Run $executable $identity

    Stop-ExistingCollector $Run $existingService
    Set-CollectorService $Run $command $identity ($null -ne $existingService)
}

function Restore-Collector($Run, $Install) {
    # A failure to stop the service in the first place restores nothing but the version.
    $existingService = $Install.Family.Existing
    if ($existingService.Stopped) {
        Restore-ServiceCommand $Run $existingService.PreviousCommand
    }
    Restore-RemovalEntryVersion $existingService.PreviousVersion
}
