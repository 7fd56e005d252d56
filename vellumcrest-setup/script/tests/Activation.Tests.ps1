BeforeAll {
    . (Join-Path $PSScriptRoot 'support' 'InstallScriptTestSupport.ps1')
    . (Get-InstallScriptFunctions (Get-FilledInstallScript))
    $script:run = New-SetupRun
    $script:serverRoot = New-TestDirectory
    $script:server = Start-LoopbackServer $script:serverRoot
    # The probe as the script has it, for the tests that shorten its time-out.
    $script:realConfigProbe = ${function:Invoke-ConfigProbe}

    $script:collectorToken = 'vcv_Collector-Secret_42'
    $script:enrollmentToken = 'enroll-Secret-7'
    $script:userAgent = 'Vector/0.60.0 (x86_64-pc-windows-msvc)'
    $script:configPath = '/agent/v1/vector/config'
    $script:runningLine = 'The service is running. Confirm its heartbeat in Fleet > Agents.'
    $script:correctionLine = 'Installed; configuration must be corrected in Vellumcrest. Open Fleet > Agents > Explain. Setup will retry each minute after the correction.'
    $script:blockedLine = 'Installed; configuration access is blocked. Review approval and quarantine in Fleet > Agents. Setup will retry each minute.'

    function Get-WaitingLine([int] $Status) {
        return "Installed; waiting for configuration (HTTP $Status). Setup will retry each minute."
    }

    function Resolve-ExpectedLine([string] $Name) {
        # Test tables name the long fixed lines by a short word.
        if ($Name -match '^waiting (\d+)$') {
            return Get-WaitingLine ([int] $Matches[1])
        }
        switch -Exact ($Name) {
            'correction' { return $script:correctionLine }
            'blocked' { return $script:blockedLine }
        }
        return $Name
    }

    function New-TestReceipt([string] $ConfigUrl = "$($script:server.BaseUrl)$($script:configPath)") {
        return [pscustomobject] @{
            agent_url = $script:server.BaseUrl
            mode = 'enroll'
            token = $script:collectorToken
            instance_id = 'i-7'
            config_url = $ConfigUrl
            user_agent = $script:userAgent
        }
    }

    function Use-Kind([string] $Kind) {
        # The names as a run derives them, under folders that are never created.
        $saved = $env:ProgramData, $env:ProgramFiles
        $env:ProgramData = Join-Path ([System.IO.Path]::GetTempPath()) 'vc-absent' 'ProgramData'
        $env:ProgramFiles = Join-Path ([System.IO.Path]::GetTempPath()) 'vc-absent' 'Program Files'
        try {
            Set-SetupRunKind $script:run $Kind (Get-AgentKind $Kind)
        } finally {
            $env:ProgramData, $env:ProgramFiles = $saved
        }
    }

    function Get-UnusedLoopbackPort {
        $listener = [System.Net.Sockets.TcpListener]::new([System.Net.IPAddress]::Loopback, 0)
        $listener.Start()
        $port = $listener.LocalEndpoint.Port
        $listener.Stop()
        return $port
    }

    # Stand-ins for the Task Scheduler cmdlets, which exist only on Windows: a module of the same
    # name, since the script calls them by module-qualified name. They take the real parameter
    # names and record what they were given in $script:taskState, so that the registration is
    # checked down to the cmdlet calls.
    # Registered tasks are kept as "{path}{name}"; one in Locked cannot be removed.
    $script:taskState = @{ Calls = $null; Error = $null; Tasks = $null; Locked = @() }
    $null = New-Module -Name ScheduledTasks -ArgumentList $script:taskState -ScriptBlock {
        param($state)
        function New-ScheduledTaskAction([string] $Execute, [string] $Argument) {
            $state.Calls.Add(@{ Cmdlet = 'New-ScheduledTaskAction'; Execute = $Execute; Argument = $Argument })
            return [pscustomobject] @{ Execute = $Execute; Arguments = $Argument }
        }
        function New-ScheduledTaskTrigger([switch] $Once, [DateTime] $At, [TimeSpan] $RepetitionInterval, [TimeSpan] $RepetitionDuration) {
            $state.Calls.Add(@{ Cmdlet = 'New-ScheduledTaskTrigger'; Once = [bool] $Once; At = $At; RepetitionInterval = $RepetitionInterval; RepetitionDuration = $RepetitionDuration })
            return [pscustomobject] @{ StartBoundary = $At; Repetition = [pscustomobject] @{ Interval = 'PT1M'; Duration = 'P1D' } }
        }
        function New-ScheduledTaskPrincipal([string] $UserId, [string] $LogonType, [string] $RunLevel) {
            $state.Calls.Add(@{ Cmdlet = 'New-ScheduledTaskPrincipal'; UserId = $UserId; LogonType = $LogonType; RunLevel = $RunLevel })
            return 'principal'
        }
        function New-ScheduledTaskSettingsSet([switch] $AllowStartIfOnBatteries, [switch] $DontStopIfGoingOnBatteries, [TimeSpan] $ExecutionTimeLimit, [string] $MultipleInstances) {
            $state.Calls.Add(@{ Cmdlet = 'New-ScheduledTaskSettingsSet'; AllowStartIfOnBatteries = [bool] $AllowStartIfOnBatteries; DontStopIfGoingOnBatteries = [bool] $DontStopIfGoingOnBatteries; ExecutionTimeLimit = $ExecutionTimeLimit; MultipleInstances = $MultipleInstances })
            return 'settings'
        }
        function Register-ScheduledTask([string] $TaskName, [string] $TaskPath, $Action, $Trigger, $Principal, $Settings, [switch] $Force) {
            $state.Calls.Add(@{ Cmdlet = 'Register-ScheduledTask'; TaskName = $TaskName; TaskPath = $TaskPath; Action = $Action; Duration = $Trigger.Repetition.Duration; Principal = $Principal; Settings = $Settings; Force = [bool] $Force })
            if ($state.Tasks.Contains($TaskPath + $TaskName) -and -not $Force) {
                throw 'Cannot create a file when that file already exists.'
            }
            $null = $state.Tasks.Add($TaskPath + $TaskName)
            return 'registered'
        }
        function Get-ScheduledTask {
            [CmdletBinding()]
            param([string] $TaskName, [string] $TaskPath)
            $state.Calls.Add(@{ Cmdlet = 'Get-ScheduledTask'; TaskName = $TaskName; TaskPath = $TaskPath })
            if ($state.Error) {
                Write-Error -Message $state.Error.Message -Category $state.Error.Category
                return
            }
            if (-not $state.Tasks.Contains($TaskPath + $TaskName)) {
                Write-Error -Message 'No MSFT_ScheduledTask objects found' -Category ObjectNotFound
                return
            }
            return [pscustomobject] @{ TaskName = $TaskName; TaskPath = $TaskPath }
        }
        function Unregister-ScheduledTask {
            [CmdletBinding()]
            param([string] $TaskName, [string] $TaskPath, [switch] $Confirm)
            $state.Calls.Add(@{ Cmdlet = 'Unregister-ScheduledTask'; TaskName = $TaskName; TaskPath = $TaskPath; Confirm = [bool] $Confirm })
            if ($state.Locked -contains ($TaskPath + $TaskName)) {
                throw 'Access is denied.'
            }
            $null = $state.Tasks.Remove($TaskPath + $TaskName)
        }
    } | Import-Module
}

AfterAll {
    Remove-Module ScheduledTasks
    Stop-LoopbackServer $script:server
    Remove-Item -LiteralPath $script:serverRoot -Recurse -Force
}

Describe 'Activate' {
    BeforeEach {
        Use-Kind 'vector'
        Remove-Item -LiteralPath $script:server.LogPath -ErrorAction SilentlyContinue
        Set-LoopbackRoutes $script:server @{}
        $script:run.Secrets.Clear()
        # As they are when the receipt has been read in an install.
        Add-Secret $script:enrollmentToken
        Add-Secret $script:collectorToken
        $script:lines = [System.Collections.Generic.List[string]]::new()
        Mock Write-ConsoleLine { $script:lines.Add($Line) }
        # Installed and waiting: the services stopped, their activation tasks registered. The
        # service's status is recorded when its task goes.
        . $script:UseFakeServiceManager
        . $script:UseFakeMinuteTasks
        foreach ($agent in 'vector', 'telegraf') {
            $script:services[(Get-AgentKind $agent).ServiceName] = @{ Status = 'Stopped' }
            $script:tasks["Vellumcrest-$agent-activation"] = 'setup.exe'
        }
        $script:statusAtTaskRemoval = $null
        $script:taskStep = { $script:statusAtTaskRemoval = $script:services[$script:run.ServiceName].Status }
    }

    BeforeAll {
        function Assert-StillWaiting([string] $Status = 'Stopped') {
            # The service as it was, and the task that completes the activation later.
            $script:services[$script:run.ServiceName].Status | Should -Be $Status
            $script:tasks.ContainsKey($script:run.TaskName) | Should -BeTrue
        }

        function Assert-Activated {
            # Running before its activation task went, and the task gone.
            $script:services[$script:run.ServiceName].Status | Should -Be 'Running'
            $script:statusAtTaskRemoval | Should -Be 'Running'
            $script:tasks.ContainsKey($script:run.TaskName) | Should -BeFalse
        }
    }

    It 'reports a running service and removes the activation task without a probe' {
        $script:services['vector'].Status = 'Running'
        Activate $script:run (New-TestReceipt)
        $script:lines | Should -Be @($script:runningLine)
        Assert-Activated
        Should -Invoke Start-AgentService -Times 0 -Exactly
        Get-LoopbackRequests $script:server | Should -BeNullOrEmpty
        Should -Invoke Get-AgentService -Times 1 -Exactly -ParameterFilter { $Name -ceq 'vector' }
    }

    It 'starts the service when the configuration is ready, then removes the task' {
        Use-Kind 'telegraf'
        $receipt = New-TestReceipt "$($script:server.BaseUrl)/agent/v1/telegraf/config"
        $receipt.user_agent = 'Telegraf/1.40.2'
        Set-LoopbackRoutes $script:server @{ '/agent/v1/telegraf/config' = @{ status = 200; body = '[agent]' } }

        Activate $script:run $receipt

        Assert-Activated
        # The service has half a minute to report that it runs.
        Should -Invoke Wait-AgentServiceRunning -Times 1 -Exactly -ParameterFilter { $Name -ceq 'vellumcrest-telegraf' -and $Seconds -eq 30 }
        $script:lines | Should -Be @($script:runningLine)
        $requests = @(Get-LoopbackRequests $script:server)
        $requests.Count | Should -Be 1
        $requests[0].method | Should -BeExactly 'GET'
        $requests[0].path | Should -BeExactly '/agent/v1/telegraf/config'
        $requests[0].headers.Authorization | Should -BeExactly "Bearer $($script:collectorToken)"
        $requests[0].headers.'User-Agent' | Should -BeExactly 'Telegraf/1.40.2'
    }

    It 'keeps the task and the stopped service after an answer <Status> <Case>' -TestCases @(
        @{ Case = 'without content'; Status = 204; Body = ''; Expected = @('waiting 0') }
        @{ Case = 'of another problem'; Status = 503; Body = '{"code":"config.unavailable","detail":"later"}'; Expected = @('waiting 503') }
        @{ Case = 'that is not JSON'; Status = 503; Body = 'Service Unavailable'; ContentType = 'text/plain'; Expected = @('waiting 503') }
        @{ Case = 'that is not a JSON object'; Status = 503; Body = '["config.render_error"]'; Expected = @('waiting 503') }
        @{ Case = 'with a code that is not text'; Status = 503; Body = '{"code":7}'; Expected = @('waiting 503') }
        @{ Case = 'of a render error in other letter case'; Status = 503; Body = '{"code":"Config.RENDER_error","detail":"outputs.http: token vcv_Collector-Secret_42 unknown"}'; Expected = @('Configuration needs attention: outputs.http: token [redacted] unknown', 'correction') }
        @{ Case = 'of a render error without detail'; Status = 503; Body = '{"code":"config.render_error"}'; Expected = @('correction') }
        @{ Case = 'of a render error with an empty detail'; Status = 503; Body = '{"code":"config.render_error","detail":""}'; Expected = @('correction') }
        @{ Case = 'of a render error on another status'; Status = 500; Body = '{"code":"config.render_error","detail":"x"}'; Expected = @('waiting 500') }
        @{ Case = 'blocking access'; Status = 403; Body = '{"code":"agent.quarantined"}'; Expected = @('blocked') }
        @{ Case = 'not found'; Status = 404; Body = ''; Expected = @('waiting 404') }
    ) {
        param($Case, $Status, $Body, $ContentType, $Expected)
        $route = @{ status = $Status; body = $Body }
        if ($ContentType) {
            $route.content_type = $ContentType
        }
        Set-LoopbackRoutes $script:server @{ $script:configPath = $route }

        Activate $script:run (New-TestReceipt)

        $script:lines | Should -Be @($Expected | ForEach-Object { Resolve-ExpectedLine $_ })
        Assert-StillWaiting
        $requests = @(Get-LoopbackRequests $script:server)
        $requests.Count | Should -Be 1
        $requests[0].headers.Authorization | Should -BeExactly "Bearer $($script:collectorToken)"
        $requests[0].headers.'User-Agent' | Should -BeExactly $script:userAgent
    }

    It 'waits, with the advice and without a failure, when the server certificate is refused' {
        # As PowerShell 7 under Wine reports every refused certificate.
        $handshake = [System.ComponentModel.Win32Exception]::new(-2146893054)
        $refusal = [System.Net.Http.HttpRequestException]::new('The SSL connection could not be established, see inner exception.',
            [System.Security.Authentication.AuthenticationException]::new('Authentication failed, see inner exception.', $handshake))
        Mock Invoke-ServerRequest { throw $refusal }

        Activate $script:run (New-TestReceipt 'https://localhost:44300/agent/v1/vector/config')

        $script:lines | Should -Be @(
            "The connection to localhost could not be secured. This machine must trust the server's certificate: its issuer must be in the machine's Trusted Root Certification Authorities store, its name must match localhost, and it must not have expired."
            (Get-WaitingLine 0)
        )
        Assert-StillWaiting
    }

    It 'writes a long detail with line breaks as one line of its first 1000 characters' {
        $detail = ("line {0}`r`n" -f 1) + ('x' * 600) + "`n" + ('y' * 600) + "`rtail"
        $detail.Length | Should -BeGreaterThan 1000
        $body = ConvertTo-Json -InputObject @{ code = 'config.render_error'; detail = $detail } -Compress
        Set-LoopbackRoutes $script:server @{ $script:configPath = @{ status = 503; body = $body } }

        Activate $script:run (New-TestReceipt)

        $expected = ('line 1  ' + ('x' * 600) + ' ' + ('y' * 600)).Substring(0, 1000)
        $script:lines | Should -Be @("Configuration needs attention: $expected", $script:correctionLine)
        Assert-StillWaiting
    }

    It 'cuts a detail before a character that would be split in half' {
        $emoji = [char]::ConvertFromUtf32(0x1F600)
        (Format-ProblemDetail (('a' * 999) + $emoji + 'b')) | Should -BeExactly ('a' * 999)
        (Format-ProblemDetail (('a' * 998) + $emoji + 'b')) | Should -BeExactly (('a' * 998) + $emoji)
        (Format-ProblemDetail ('a' * 1000)) | Should -BeExactly ('a' * 1000)
    }

    It 'reports status 0 when <Case>, after the line that says why' -TestCases @(
        @{ Case = 'the answer does not come in time'; Hang = $true; Why = '127.0.0.1 did not answer within 2 seconds.' }
        @{ Case = 'nothing listens'; Hang = $false; Why = '127.0.0.1 refused the connection. Check that the server listens at that address and port and that no firewall rejects the connection.' }
    ) {
        # The probe's own time-out is shortened; a server that never answers is what it guards.
        param($Case, $Hang, $Why)
        Mock Invoke-ConfigProbe { & $script:realConfigProbe $Url $Token $UserAgent 2 }
        $receipt = New-TestReceipt
        if ($Hang) {
            Set-LoopbackRoutes $script:server @{ $script:configPath = @{ hang = $true } }
        } else {
            $receipt.config_url = "http://127.0.0.1:$(Get-UnusedLoopbackPort)$($script:configPath)"
        }

        Activate $script:run $receipt

        $script:lines | Should -Be @($Why, (Get-WaitingLine 0))
        Assert-StillWaiting
        Should -Invoke Invoke-ConfigProbe -Times 1 -Exactly
        if ($Hang) {
            @(Get-LoopbackRequests $script:server).Count | Should -Be 1
        }
    }

    It 'fails on a refused credential and keeps the task and the stopped service' {
        Set-LoopbackRoutes $script:server @{ $script:configPath = @{ status = 401; body = '{"code":"auth.invalid"}' } }
        { Activate $script:run (New-TestReceipt) } | Should -Throw -ExpectedMessage 'The saved agent credential was refused. Repair enrollment before starting this agent.'
        Assert-StillWaiting
        $script:lines | Should -BeNullOrEmpty
    }

    It 'fails without a receipt before looking at the service' {
        { Activate $script:run $null } | Should -Throw -ExpectedMessage 'No installed agent state was found.'
        Should -Invoke Get-AgentService -Times 0 -Exactly
    }

    It 'fails without a service before any probe' {
        $script:services.Remove('vector')
        { Activate $script:run (New-TestReceipt) } | Should -Throw -ExpectedMessage 'The installed service is missing. Run the configured installer to repair it.'
        Get-LoopbackRequests $script:server | Should -BeNullOrEmpty
    }

    It 'fails and keeps the task when the service <Case>' -TestCases @(
        @{ Case = 'does not start'; Start = { throw 'Service vector cannot be started.' }; Message = 'Service vector cannot be started.'; Status = 'Stopped' }
        @{ Case = 'is not running in time'; Start = { $script:services[$Name].Status = 'StartPending' }; Message = 'Time out has expired and the operation has not been completed.'; Status = 'StartPending' }
    ) {
        param($Case, $Start, $Message, $Status)
        Set-LoopbackRoutes $script:server @{ $script:configPath = @{ status = 200; body = 'config' } }
        Mock Start-AgentService $Start
        { Activate $script:run (New-TestReceipt) } | Should -Throw -ExpectedMessage $Message
        Assert-StillWaiting $Status
        $script:lines | Should -BeNullOrEmpty
    }
}

Describe 'the activate and watch actions through the entry' {
    BeforeAll {
        Mock Enter-SetupLock { 'lock' }
        Mock Exit-SetupLock {}
        . $script:UseFakeFileSecurity
    }

    BeforeEach {
        Enter-TestMachineFolders
        $script:lines = [System.Collections.Generic.List[string]]::new()
        Mock Write-ConsoleLine { $script:lines.Add($Line) }
        Mock Get-AgentService { [pscustomobject] @{ Name = $Name; Status = 'Stopped' } }
        Mock Start-AgentService {}
        Mock Unregister-MinuteTask {}
        Remove-Item -LiteralPath $script:server.LogPath -ErrorAction SilentlyContinue
        $dataDir = Join-Path $env:ProgramData 'Vellumcrest' 'vector'
        $null = New-Item -ItemType Directory -Path $dataDir -Force
        $receipt = ConvertTo-Json -InputObject (New-TestReceipt) -Compress
        [System.IO.File]::WriteAllText((Join-Path $dataDir 'installation.json'), $receipt)
    }

    AfterEach {
        Exit-TestMachineFolders
    }

    It 'ends a refused credential with exit code 1, the task kept and the credential unwritten' {
        Set-LoopbackRoutes $script:server @{ $script:configPath = @{ status = 401; body = "refused $($script:collectorToken)" } }

        Invoke-SetupRequest ([pscustomobject] @{ action = 'activate'; agent = 'vector' }) | Should -Be 1

        $script:lines | Should -Be @(
            'Vector setup for Windows amd64.'
            'Setup failed: The saved agent credential was refused. Repair enrollment before starting this agent.'
            $script:failureAdvice
        )
        Should -Invoke Unregister-MinuteTask -Times 0 -Exactly
        Should -Invoke Start-AgentService -Times 0 -Exactly
        (Get-LoopbackRequests $script:server)[0].headers.Authorization | Should -BeExactly "Bearer $($script:collectorToken)"
    }

    It 'ends a configuration that is not ready yet with exit code 0' {
        Set-LoopbackRoutes $script:server @{ $script:configPath = @{ status = 204; body = '' } }
        Invoke-SetupRequest ([pscustomobject] @{ action = 'activate'; agent = 'vector' }) | Should -Be 0
        $script:lines | Should -Be @('Vector setup for Windows amd64.', (Get-WaitingLine 0), 'Setup finished.')
        Should -Invoke Unregister-MinuteTask -Times 0 -Exactly
    }

    It 'writes nothing and exits with 0 for a watch on a machine without the service' {
        Mock Get-ServiceManagementEntry {}
        Mock Get-ProcessById {}
        Invoke-SetupRequest ([pscustomobject] @{ action = 'watch'; agent = 'vector' }) | Should -Be 0
        $script:lines | Should -BeNullOrEmpty
        Should -Invoke Get-ServiceManagementEntry -Times 1 -Exactly -ParameterFilter { $Name -ceq 'vector' }
        Should -Invoke Get-ProcessById -Times 0 -Exactly
        Should -Invoke Enter-SetupLock -Times 0 -Exactly
    }
}

Describe 'Watch-Service' {
    BeforeEach {
        Use-Kind 'vector'
        $script:run.Secrets.Clear()
        $script:lines = [System.Collections.Generic.List[string]]::new()
        Mock Write-ConsoleLine { $script:lines.Add($Line) }
        Mock Stop-ProcessForcibly {}
    }

    It 'leaves a service alone that is <Case>' -TestCases @(
        @{ Case = 'running'; State = 'Running'; ProcessId = 4242; StartedMinutesAgo = 30 }
        @{ Case = 'stopped'; State = 'Stopped'; ProcessId = 0; StartedMinutesAgo = 30 }
        @{ Case = 'starting for less than two minutes'; State = 'Start Pending'; ProcessId = 4242; StartedMinutesAgo = 1 }
        @{ Case = 'starting without a process identifier'; State = 'Start Pending'; ProcessId = 0; StartedMinutesAgo = 30 }
        @{ Case = 'starting with a process that has gone'; State = 'Start Pending'; ProcessId = 4242; StartedMinutesAgo = $null }
    ) {
        param($Case, $State, $ProcessId, $StartedMinutesAgo)
        $entry = [pscustomobject] @{ Name = 'vector'; State = $State; ProcessId = [uint32] $ProcessId }
        Mock Get-ServiceManagementEntry { $entry }
        $process = $null
        if ($null -ne $StartedMinutesAgo) {
            $process = [pscustomobject] @{ Id = $ProcessId; StartTime = [DateTime]::Now.AddMinutes(-$StartedMinutesAgo) }
        }
        Mock Get-ProcessById { $process }

        Watch-Service $script:run

        Should -Invoke Stop-ProcessForcibly -Times 0 -Exactly
        $script:lines | Should -BeNullOrEmpty
    }

    It 'ends a start that has waited more than two minutes' {
        Mock Get-ServiceManagementEntry { [pscustomobject] @{ Name = 'vector'; State = 'Start Pending'; ProcessId = [uint32] 4242 } }
        Mock Get-ProcessById { [pscustomobject] @{ Id = 4242; StartTime = [DateTime]::Now.AddMinutes(-3) } }

        Watch-Service $script:run

        Should -Invoke Get-ServiceManagementEntry -Times 1 -Exactly -ParameterFilter { $Name -ceq 'vector' }
        Should -Invoke Get-ProcessById -Times 1 -Exactly -ParameterFilter { $Id -eq 4242 }
        Should -Invoke Stop-ProcessForcibly -Times 1 -Exactly -ParameterFilter { $Process.Id -eq 4242 }
        $script:lines | Should -Be @('Ended a service start waiting for its configuration; the service manager restarts it.')
    }
}

Describe 'the task folder' {
    BeforeAll {
        function New-FakeTaskFolder([string] $Owner, [string] $Refusal) {
            $folder = [pscustomobject] @{ Owner = $Owner; Refusal = $Refusal; Set = $null }
            $folder | Add-Member -MemberType ScriptMethod -Name SetSecurityDescriptor -Value {
                param($Sddl, $Flags)
                if ($this.Refusal) { throw [System.UnauthorizedAccessException]::new('Zugriff verweigert') }
                $this.Set = '{0} {1}' -f $Sddl, $Flags
            }
            $folder | Add-Member -MemberType ScriptMethod -Name GetSecurityDescriptor -Value { param($Information) 'O:' + $this.Owner }
            return $folder
        }
    }

    It 'gives <Case> to Administrators, or fails the run with a line that says so' -TestCases @(
        @{ Case = 'our folder'; Owner = 'BA'; Refusal = ''; Message = $null }
        @{ Case = 'a folder read back by SID'; Owner = 'S-1-5-32-544'; Refusal = ''; Message = $null }
        @{ Case = 'a folder whose owner stays a user'; Owner = 'S-1-5-21-1-2-3-1001'; Refusal = ''; Message = 'The scheduled task folder \Vellumcrest\ cannot be given to Administrators: its owner stays O:S-1-5-21-1-2-3-1001.' }
        @{ Case = 'a folder that refuses the change'; Owner = 'BA'; Refusal = 'yes'; Message = 'The scheduled task folder \Vellumcrest\ cannot be given to Administrators (error 0x80070005).' }
    ) {
        param($Case, $Owner, $Refusal, $Message)
        $folder = New-FakeTaskFolder $Owner $Refusal
        $scheduler = [pscustomobject] @{ Folder = $folder }
        $scheduler | Add-Member -MemberType ScriptMethod -Name GetFolder -Value { param($Path) $this.Folder }
        Mock Get-TaskScheduler { $scheduler }
        if ($null -eq $Message) {
            Protect-TaskFolder
            $folder.Set | Should -Be 'O:BAD:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA) 16'
        } else {
            { Protect-TaskFolder } | Should -Throw -ExpectedMessage $Message
        }
    }
}

Describe 'the minute tasks' {
    BeforeEach {
        $script:taskState.Calls = [System.Collections.Generic.List[hashtable]]::new()
        $script:taskState.Tasks = [System.Collections.Generic.HashSet[string]]::new()
        $script:taskState.Error = $null
        $script:taskState.Locked = @()
        Mock Protect-TaskFolder { $script:taskState.Calls.Add(@{ Cmdlet = 'Protect-TaskFolder'; TaskPath = ''; TaskName = '' }) }
    }

    It 'registers the <Task> task of <Agent> to run every minute as SYSTEM from one minute on, in its own folder' -TestCases @(
        @{ Task = 'activation'; Agent = 'telegraf'; Install = 'Install-ActivationTask'; Arguments = '--activate telegraf --quiet' }
        @{ Task = 'activation'; Agent = 'vector'; Install = 'Install-ActivationTask'; Arguments = '--activate vector --quiet' }
        @{ Task = 'watchdog'; Agent = 'vector'; Install = 'Install-WatchdogTask'; Arguments = '--watch vector --quiet' }
    ) {
        param($Task, $Agent, $Install, $Arguments)
        Use-Kind $Agent
        Mock Register-TaskDefinition {}
        $executable = Join-Path $script:run.ProgramDir 'setup.exe'

        $before = [DateTime]::Now
        & $Install $script:run $executable
        $after = [DateTime]::Now

        Should -Invoke Protect-TaskFolder -Times 1 -Exactly
        Should -Invoke Register-TaskDefinition -Times 1 -Exactly -ParameterFilter {
            $Definition.Name -ceq "Vellumcrest-$Agent-$Task" -and
            $Definition.Path -ceq '\Vellumcrest\' -and
            $Definition.Execute -ceq ('"{0}"' -f $executable) -and
            $Definition.Argument -ceq $Arguments -and
            $Definition.StartAt -ge $before.AddMinutes(1) -and $Definition.StartAt -le $after.AddMinutes(1) -and
            $Definition.StartAt.Kind -eq [DateTimeKind]::Local -and
            $Definition.RepetitionInterval -eq [TimeSpan]::FromMinutes(1) -and
            $Definition.UserId -ceq 'SYSTEM' -and
            $Definition.LogonType -ceq 'ServiceAccount' -and
            $Definition.RunLevel -ceq 'Highest' -and
            $Definition.AllowStartIfOnBatteries -eq $true -and
            $Definition.DontStopIfGoingOnBatteries -eq $true -and
            $Definition.ExecutionTimeLimit -eq [TimeSpan]::FromMinutes(5) -and
            $Definition.MultipleInstances -ceq 'IgnoreNew' -and
            $Definition.ReplaceExisting -eq $false
        }
    }

    It 'hands the whole description to the Task Scheduler, repeating without end' {
        $start = [DateTime]::new(2026, 12, 13, 20, 15, 0, [DateTimeKind]::Local)
        $definition = New-MinuteTaskDefinition 'Vellumcrest-vector-watchdog' 'C:\Program Files\Vellumcrest\vector\setup.exe' '--watch vector --quiet' $start

        Register-TaskDefinition $definition

        $script:taskState.Calls.Count | Should -Be 5
        $action, $trigger, $principal, $settings, $registration = $script:taskState.Calls
        $action.Execute | Should -BeExactly '"C:\Program Files\Vellumcrest\vector\setup.exe"'
        $action.Argument | Should -BeExactly '--watch vector --quiet'
        $trigger.Once | Should -BeTrue
        $trigger.At | Should -Be $start
        $trigger.RepetitionInterval | Should -Be ([TimeSpan]::FromMinutes(1))
        $principal.UserId | Should -BeExactly 'SYSTEM'
        $principal.LogonType | Should -BeExactly 'ServiceAccount'
        $principal.RunLevel | Should -BeExactly 'Highest'
        $settings.AllowStartIfOnBatteries | Should -BeTrue
        $settings.DontStopIfGoingOnBatteries | Should -BeTrue
        $settings.ExecutionTimeLimit | Should -Be ([TimeSpan]::FromMinutes(5))
        $settings.MultipleInstances | Should -BeExactly 'IgnoreNew'
        $registration.TaskName | Should -BeExactly 'Vellumcrest-vector-watchdog'
        $registration.TaskPath | Should -BeExactly '\Vellumcrest\'
        $registration.Action.Execute | Should -BeExactly '"C:\Program Files\Vellumcrest\vector\setup.exe"'
        $registration.Principal | Should -BeExactly 'principal'
        $registration.Settings | Should -BeExactly 'settings'
        # Never over a task of the same name, whose security registration would keep.
        $registration.Force | Should -BeFalse
        # An empty duration is the Task Scheduler's "repeat indefinitely".
        $registration.Duration | Should -BeExactly ''
    }

    It "removes an earlier build's root-folder task and a task already in the folder, then registers anew" {
        Use-Kind 'vector'
        $null = $script:taskState.Tasks.Add('\Vellumcrest-vector-activation')
        $null = $script:taskState.Tasks.Add('\Vellumcrest\Vellumcrest-vector-activation')

        Install-ActivationTask $script:run 'C:\Program Files\Vellumcrest\vector\setup.exe'

        @($script:taskState.Calls | Where-Object { $_.Cmdlet -notlike 'New-*' } | ForEach-Object { ('{0} {1}{2}' -f $_.Cmdlet, $_.TaskPath, $_.TaskName).Trim() }) | Should -Be @(
            'Get-ScheduledTask \Vellumcrest-vector-activation'
            'Unregister-ScheduledTask \Vellumcrest-vector-activation'
            'Protect-TaskFolder'
            'Get-ScheduledTask \Vellumcrest\Vellumcrest-vector-activation'
            'Unregister-ScheduledTask \Vellumcrest\Vellumcrest-vector-activation'
            'Register-ScheduledTask \Vellumcrest\Vellumcrest-vector-activation')
        @($script:taskState.Tasks) | Should -Be @('\Vellumcrest\Vellumcrest-vector-activation')
    }

    It 'fails with a clear message when a task of its name in the folder cannot be removed, registering nothing' {
        Use-Kind 'telegraf'
        $null = $script:taskState.Tasks.Add('\Vellumcrest\Vellumcrest-telegraf-activation')
        $script:taskState.Locked = @('\Vellumcrest\Vellumcrest-telegraf-activation')

        { Install-ActivationTask $script:run 'C:\setup.exe' } | Should -Throw -ExpectedMessage 'The scheduled task \Vellumcrest\Vellumcrest-telegraf-activation is in the way and cannot be removed: Access is denied.'
        $script:taskState.Calls.Cmdlet | Should -Not -Contain 'Register-ScheduledTask'
    }

    It 'unregisters the task from its folder and from the root folder of earlier builds' {
        $null = $script:taskState.Tasks.Add('\Vellumcrest\Vellumcrest-vector-activation')
        $null = $script:taskState.Tasks.Add('\Vellumcrest-vector-activation')
        Unregister-MinuteTask 'Vellumcrest-vector-activation'
        $script:taskState.Calls | ForEach-Object { '{0} {1} {2}' -f $_.Cmdlet, $_.TaskPath, $_.TaskName } |
            Should -Be @('Get-ScheduledTask \Vellumcrest\ Vellumcrest-vector-activation', 'Unregister-ScheduledTask \Vellumcrest\ Vellumcrest-vector-activation',
                'Get-ScheduledTask \ Vellumcrest-vector-activation', 'Unregister-ScheduledTask \ Vellumcrest-vector-activation')
        $script:taskState.Calls[1].Confirm | Should -BeFalse
        $script:taskState.Tasks.Count | Should -Be 0
    }

    It 'takes a task that is not there as removed' {
        Unregister-MinuteTask 'Vellumcrest-telegraf-activation'
        $script:taskState.Calls.Cmdlet | Should -Be @('Get-ScheduledTask', 'Get-ScheduledTask')
    }

    It 'fails when the task cannot be looked up' {
        $script:taskState.Error = @{ Message = 'Access is denied.'; Category = 'PermissionDenied' }
        { Unregister-MinuteTask 'Vellumcrest-telegraf-activation' } | Should -Throw -ExpectedMessage 'Access is denied.'
        $script:taskState.Calls.Cmdlet | Should -Be @('Get-ScheduledTask')
    }
}
