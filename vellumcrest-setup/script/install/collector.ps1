# Telegraf and Vector run as a service that this installer owns, connected to the server with
# the machine's own credential, or in class mode with the credential that every clone of one
# prepared image shares. The same operation repairs and upgrades an installation whose receipt
# shows it to be ours.

function Test-SameText($Left, $Right) {
    return [string]::Equals([string] $Left, [string] $Right, [System.StringComparison]::OrdinalIgnoreCase)
}

function Assert-CollectorOwnership($InstallerProfile, $State) {
    # Before anything is downloaded or changed: this installer touches only what it installed
    # itself, for the server and mode it installed it for.
    if ($null -ne $State -and (-not (Test-SameText $State.agent_url $InstallerProfile.agent_url) -or -not (Test-SameText $State.mode $InstallerProfile.mode))) {
        throw (New-SetupFailure 'BelongsElsewhere' 'This installation belongs to a different server or enrollment mode. Remove it with credential purge before moving it.')
    }
    if ($null -ne (Get-AgentService $script:run.ServiceName)) {
        if ($null -eq $State) {
            throw (New-SetupFailure 'BelongsElsewhere' ('The {0} service already exists and is not owned by this installer. Migrate or remove that installation first.' -f $script:run.ServiceName))
        }
        $command = Get-ServiceImagePath $script:run.ServiceName
        $ownedPrefix = '"' + $script:run.ProgramDir + '\'
        if ($command -isnot [string] -or -not $command.StartsWith($ownedPrefix, [System.StringComparison]::OrdinalIgnoreCase)) {
            throw (New-SetupFailure 'BelongsElsewhere' 'The existing service does not run an agent owned by this installer.')
        }
    }
    # Upstream Telegraf installs under this name; two Telegraf services would fight over the
    # same inputs.
    if ($script:run.Kind.ForeignService -ne '' -and $null -ne (Get-AgentService $script:run.Kind.ForeignService)) {
        throw (New-SetupFailure 'BelongsElsewhere' 'Another Telegraf service exists. Migrate or remove it before installing an additional collector.')
    }
}

function Get-CollectorUserAgent([string] $Version) {
    return $script:run.Kind.UserAgent -f $Version
}

function New-CollectorIdentity($InstallerProfile, [bool] $ClassMode, [string] $Version) {
    $base = Get-ServerBase $InstallerProfile.agent_url
    if ($ClassMode) {
        # The profile's token is the shared class credential; Windows puts each clone's own
        # name in place of %COMPUTERNAME% at every start of the service.
        $token = [string] $InstallerProfile.enrollment_token
        $instanceId = ''
        $configUrl = $base + '/agent/v1/telegraf/config?host=%COMPUTERNAME%'
        Add-Secret $token
    } else {
        Write-Log 'Enrolling this machine...'
        $answer = Invoke-Enrollment $InstallerProfile ('{0}_version' -f $script:run.Agent) $Version
        $token = $answer.token
        # Hidden from every line from here on, a refused answer's message included.
        if ($token -is [string]) {
            Add-Secret $token
        }
        $instanceId = $answer.instance_id
        if (-not (Test-CollectorToken $token) -or -not (Test-InstanceId $instanceId)) {
            throw 'Invalid enrollment response.'
        }
        $configUrl = '{0}/agent/v1/{1}/config' -f $base, $script:run.Agent
    }
    return [pscustomobject] @{
        token = $token
        instance_id = $instanceId
        config_url = $configUrl
        agent_url = $InstallerProfile.agent_url
        mode = $InstallerProfile.mode
        user_agent = Get-CollectorUserAgent $Version
    }
}

function Get-VectorBootstrapPath {
    return Microsoft.PowerShell.Management\Join-Path $script:run.DataDir 'bootstrap.toml'
}

function Write-VectorBootstrap($Identity) {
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
    Write-Private (Get-VectorBootstrapPath) (($lines | ForEach-Object { $_ + "`n" }) -join '')
}

function Get-CollectorCommand([string] $Executable, $Identity) {
    # The credential never goes on the command line: Telegraf takes it from the service
    # environment, Vector from its bootstrap file.
    if ($script:run.Kind.ConfigSource -eq 'bootstrap-file') {
        return '"{0}" --config "{1}"' -f $Executable, (Get-VectorBootstrapPath)
    }
    return '"{0}" --service-name {1} --config "{2}" --config-url-watch-interval 1m --config-url-retry-attempts -1' -f $Executable, $script:run.ServiceName, $Identity.config_url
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

function Set-CollectorService([string] $Command, $Identity, [bool] $ServiceExists, [bool] $ClassMode, [string] $Version) {
    if ($ServiceExists) {
        # An existing service keeps its own display name.
        Set-ServiceImagePath $script:run.ServiceName $Command
        Set-ServiceAutomaticStart $script:run.ServiceName
    } else {
        New-AgentService $script:run.ServiceName ('{0} (Vellumcrest)' -f $script:run.Label) $Command
    }
    # Registry values carry no access control of their own: the key's guards the credential in
    # the service environment.
    Set-ServiceKeySecurity $script:run.ServiceName 'D:PAI(A;CI;KA;;;SY)(A;CI;KA;;;BA)'
    if ($script:run.Kind.ConfigSource -eq 'environment') {
        $environment = Get-TelegrafEnvironment (Get-ServiceEnvironment $script:run.ServiceName) $Identity
        Set-ServiceEnvironment $script:run.ServiceName (Get-ProxyEnvironment $environment (Get-AgentProxy))
        if ($script:run.Kind.EventLogSource -and -not (Test-EventLogSource $script:run.ServiceName)) {
            New-EventLogSource $script:run.ServiceName
        }
    } else {
        Set-AgentProxyEnvironment $script:run.ServiceName
    }
    Set-ServiceFailureActions $script:run.ServiceName
    $removalExecutable = Install-RemovalEntry
    Install-ActivationTask $removalExecutable
    if ($script:run.Kind.Watch) {
        Install-WatchdogTask $removalExecutable
    }
    if ($ClassMode) {
        # The class credential is shared: the machine that prepares the image must not register
        # itself as a member, so its service stays stopped and nothing tries to start it.
        Unregister-MinuteTask $script:run.TaskName
        Write-Log 'Class image configured. The service starts automatically on each clone.'
    } else {
        $null = Activate $Identity
    }
    # The service runs, or the activation task waits for its configuration: complete.
    Set-RemovalEntryVersion $Version
}

function Restore-ServiceCommand([string] $Command) {
    Set-ServiceImagePath $script:run.ServiceName $Command
    try {
        Start-AgentService $script:run.ServiceName
    } catch {
        # The failure that led here is the one the run reports; the previous command is back
        # in place either way.
    }
    Write-Log 'Restored the previous service command.'
}

function Stop-ExistingCollector($ExistingService) {
    # Stops the service this run found, and notes it: from then on a failure restores it.
    if ($null -ne $ExistingService) {
        Clear-RemovalEntryVersion
        Stop-AgentService $script:run.ServiceName
        $ExistingService.Stopped = $true
    }
}

function Install-Collector($InstallerProfile) {
    $state = Read-State
    Assert-CollectorOwnership $InstallerProfile $state
    $version = [string] $script:run.Payloads.($script:run.Agent).version
    $classMode = $InstallerProfile.mode -eq 'class'

    # An existing service is ours by now. Once this run has stopped it, whether to replace its
    # executable or to change its settings, a failure puts it back on the command it ran before
    # and starts it again, and its removal entry shows the version it showed before.
    $existingService = $null
    if ($null -ne (Get-AgentService $script:run.ServiceName)) {
        $existingService = [pscustomobject] @{
            PreviousCommand = Get-ServiceImagePath $script:run.ServiceName
            PreviousVersion = Get-RemovalEntryVersion
            Stopped = $false
        }
    } else {
        # Left by a run that did not complete, or by a service deleted since: without its
        # service the installation is not complete.
        Clear-RemovalEntryVersion
    }
    try {
        # The payload stops the service only when the executable it runs must be replaced.
        $executable = Get-Payload $script:run.Agent { Stop-ExistingCollector $existingService }

        if ($null -eq $state) {
            $identity = New-CollectorIdentity $InstallerProfile $classMode $version
            # Saved before any service change, so that a repeated run after a later failure
            # reuses this identity instead of spending another use of the enrollment token.
            Save-State $identity
        } else {
            Write-Log 'Keeping the existing machine identity.'
            $identity = $state
        }

        if ($script:run.Kind.ConfigSource -eq 'bootstrap-file') {
            Write-VectorBootstrap $identity
        }
        $command = Get-CollectorCommand $executable $identity

        Stop-ExistingCollector $existingService
        Set-CollectorService $command $identity ($null -ne $existingService) $classMode $version
    } catch {
        # A failure to stop the service in the first place restores nothing.
        if ($null -ne $existingService) {
            if ($existingService.Stopped) {
                Restore-ServiceCommand $existingService.PreviousCommand
            }
            Restore-RemovalEntryVersion $existingService.PreviousVersion
        }
        throw
    }
}
