BeforeAll {
    . (Join-Path $PSScriptRoot 'support' 'InstallScriptTestSupport.ps1')
    . (Get-InstallScriptFunctions (Get-FilledInstallScript))
    $script:run = New-SetupRun

    # Pester mocks only commands that exist. Where the parts that register tasks and the removal
    # entry are not yet joined in, these stand in for them; they are mocked below either way.
    if (-not (Get-Command -Name 'Install-RemovalEntry' -ErrorAction SilentlyContinue)) {
        function Install-RemovalEntry {}
    }
    if (-not (Get-Command -Name 'Install-ActivationTask' -ErrorAction SilentlyContinue)) {
        function Install-ActivationTask($Run, $Executable) {}
    }
    if (-not (Get-Command -Name 'Install-WatchdogTask' -ErrorAction SilentlyContinue)) {
        function Install-WatchdogTask($Run, $Executable) {}
    }
    if (-not (Get-Command -Name 'Unregister-MinuteTask' -ErrorAction SilentlyContinue)) {
        function Unregister-MinuteTask($Name) {}
    }

    $script:serverRoot = New-TestDirectory
    $script:server = Start-LoopbackServer $script:serverRoot
    $script:enrollmentToken = 'vce_EnrollSecret0001'
    $script:collectorToken = 'vct_Collector-Secret_1'
    $script:versions = @{ telegraf = '1.40.2'; vector = '0.60.0' }
    $script:serviceNames = @{ telegraf = 'vellumcrest-telegraf'; vector = 'vector' }
    $script:keySddl = 'D:PAI(A;CI;KA;;;SY)(A;CI;KA;;;BA)'

    # The named change fails when asked to, before it is made.
    function Invoke-FaultPoint([string] $Name) {
        if ($script:failAt -eq $Name) {
            throw $script:failMessage
        }
    }

    # What the machine shows at a moment that matters: whether the receipt is saved, the
    # version the removal entry shows, the service's status, and the tasks registered.
    function Get-MachineMoment([string] $ServiceName) {
        $entry = $script:removalEntries[(Get-RemovalEntryKeyPath)]
        $status = $null
        if ($script:services.ContainsKey($ServiceName)) {
            $status = $script:services[$ServiceName]['Status']
        }
        return [pscustomobject] @{
            ReceiptSaved = Test-Path -LiteralPath $script:run.StatePath
            Version = $(if ($null -ne $entry -and $entry.Contains('DisplayVersion')) { $entry['DisplayVersion'] })
            Status = $status
            Tasks = @($script:tasks.Keys | Sort-Object)
        }
    }

    # An earlier complete installation's removal entry: the removal executable, the commands
    # that run it, and the version.
    function Set-InstalledEntry([string] $Agent, [string] $Version) {
        Set-SetupRunKind $script:run $Agent (Get-AgentKind $Agent)
        $executable = Get-RemovalProgramPath
        $null = New-Item -ItemType Directory -Path (Split-Path -Parent $executable) -Force
        [System.IO.File]::WriteAllText($executable, 'removal copy')
        Set-RemovalEntryKey (Get-RemovalEntryKeyPath) (Get-RemovalEntryValues $executable)
        Set-RemovalEntryVersion $Version
    }

    function Get-EntryVersion {
        $entry = $script:removalEntries[(Get-RemovalEntryKeyPath)]
        if ($null -ne $entry -and $entry.Contains('DisplayVersion')) {
            return $entry['DisplayVersion']
        }
        return $null
    }

    function New-InstallRequest([string] $Agent, [string] $Mode = 'enroll') {
        [pscustomobject] @{
            action = 'install'
            agent = $Agent
            profile = [pscustomobject] @{
                agent = $Agent
                agent_url = $script:server.BaseUrl + '/'
                enrollment_token = $script:enrollmentToken
                format = 1
                mode = $Mode
            }
        }
    }

    function Get-ProgramDir([string] $Agent) {
        return Join-Path $env:ProgramFiles 'Vellumcrest' $Agent
    }

    function Get-ReceiptPath([string] $Agent) {
        return Join-Path $env:ProgramData 'Vellumcrest' $Agent 'installation.json'
    }

    function Set-Receipt([string] $Agent, [hashtable] $Changes = @{}) {
        $base = $script:server.BaseUrl
        $receipt = [ordered] @{
            token = $script:collectorToken
            instance_id = 'inst-7'
            config_url = "$base/agent/v1/$Agent/config"
            agent_url = "$base/"
            mode = 'enroll'
            user_agent = 'Telegraf/1.39.0'
        }
        foreach ($name in $Changes.Keys) {
            $receipt[$name] = $Changes[$name]
        }
        $path = Get-ReceiptPath $Agent
        $null = New-Item -ItemType Directory -Path (Split-Path -Parent $path) -Force
        [System.IO.File]::WriteAllText($path, (ConvertTo-Json -InputObject $receipt -Compress))
    }

    function Get-Receipt([string] $Agent) {
        $receipt = ConvertFrom-Json -InputObject ([System.IO.File]::ReadAllText((Get-ReceiptPath $Agent)))
        $fields = [ordered] @{}
        foreach ($property in $receipt.PSObject.Properties | Sort-Object Name) {
            $fields[$property.Name] = $property.Value
        }
        return $fields
    }

    function Set-EnrollmentAnswer([string] $Agent, [int] $Status, [string] $Body) {
        Set-LoopbackRoutes $script:server @{ "/agent/v1/$Agent/enroll" = @{ status = $Status; body = $Body } }
    }

    function Get-EnrollmentRequests {
        return @(Get-LoopbackRequests $script:server | Where-Object { $_.path -like '*/enroll' })
    }

    # The command an earlier installation of this installer left behind.
    function Get-OwnedCommand([string] $Agent, [string] $Version = '1.39.0') {
        return '"{0}\{1}\{2}.exe" --config "old"' -f (Get-ProgramDir $Agent), $Version, $Agent
    }

    function Assert-SecretsHidden {
        # Neither token in any output line nor in anything that became a command or an argument.
        foreach ($secret in $script:enrollmentToken, $script:collectorToken) {
            foreach ($text in Get-VisibleTexts) {
                $text | Should -Not -BeLike "*$secret*"
            }
        }
    }

    function Get-VisibleTexts {
        # The output lines, and what any user can read of the machine: service commands and
        # names, task command lines and the programs run.
        @($script:lines)
        foreach ($service in $script:services.Values) {
            [string] $service['ImagePath']
            [string] $service['DisplayName']
        }
        @($script:tasks.Values)
        @($script:programRuns)
    }
}

AfterAll {
    Stop-LoopbackServer $script:server
    Remove-Item -LiteralPath $script:serverRoot -Recurse -Force
}

Describe 'Install-Collector' {
    BeforeAll {
        Mock Write-ConsoleLine { $script:lines.Add($Line) }
        Mock Enter-SetupLock { 'lock' }
        Mock Exit-SetupLock {}
        . $script:UseFakeFileSecurity
        Mock Read-PayloadCatalog {
            [pscustomobject] @{ telegraf = [pscustomobject] @{ version = '1.40.2' }; vector = [pscustomobject] @{ version = '0.60.0' } }
        }
        # Replaces the executable when asked to, with the caller's step before it; the copy
        # after that step fails when asked to.
        Mock Get-Payload {
            Invoke-FaultPoint 'Get-Payload'
            if ($script:payloadReplaces) {
                $null = & $BeforeReplace
                $script:atReplace = Get-MachineMoment $script:run.ServiceName
                if ($script:copyFails) {
                    throw 'The process cannot access the file because it is being used by another process.'
                }
            }
            '{0}\{1}\{2}.exe' -f $script:run.ProgramDir, $script:versions[$Kind], $Kind
        }
        Mock Install-RemovalEntry {
            # The entry with its commands and without a version, as the bootstrapper writes it.
            Invoke-FaultPoint 'Install-RemovalEntry'
            $script:removalEntries[(Get-RemovalEntryKeyPath)] = [ordered] @{ UninstallString = 'setup.exe --uninstall' }
            $script:run.ProgramDir + '\setup.exe'
        }
        Mock Activate {
            $script:atActivation = Get-MachineMoment $script:run.ServiceName
            Invoke-FaultPoint 'Activate'
            $script:activatedWith = $State
            Start-AgentService $script:run.ServiceName
        }

        function Get-TaskLine([string] $Agent, [string] $Option) {
            return '{0}\setup.exe {1} {2} {3}' -f (Get-ProgramDir $Agent), $Option, $Agent, $script:run.Callbacks.QuietOption
        }

        function Assert-CollectorInstalled([string] $Agent, [string] $Command, [string] $Version) {
            # Running this command, with its failure actions and its tasks, which were there
            # before the activation; detected as installed in this version only after it, so
            # that a run killed on the way is seen as unfinished.
            $serviceName = $script:serviceNames[$Agent]
            $service = $script:services[$serviceName]
            $service.ImagePath | Should -BeExactly $Command
            $service.StartType | Should -Be 'Automatic'
            $service.KeySecurity | Should -BeExactly $script:keySddl
            $service.Status | Should -Be 'Running'
            Assert-ServiceFailureActions $serviceName
            $tasks = [ordered] @{ "Vellumcrest-$Agent-activation" = Get-TaskLine $Agent $script:run.Callbacks.ActivateOption }
            if ($Agent -eq 'vector') {
                $tasks["Vellumcrest-$Agent-watchdog"] = Get-TaskLine $Agent $script:run.Callbacks.WatchOption
            }
            @($script:tasks.Keys | Sort-Object) | Should -Be @($tasks.Keys)
            foreach ($name in $tasks.Keys) {
                $script:tasks[$name] | Should -BeExactly $tasks[$name]
            }
            $script:atActivation.Tasks | Should -Be @($tasks.Keys)
            $script:atActivation.Version | Should -BeNullOrEmpty
            Get-EntryVersion | Should -BeExactly $Version
        }

        function Assert-NothingInstalled {
            # No service, event source, task or removal entry.
            $script:services.Count | Should -Be 0
            $script:eventSources | Should -BeNullOrEmpty
            $script:tasks.Count | Should -Be 0
            $script:removalEntries.Count | Should -Be 0
        }

        function Get-ServicesText {
            return ConvertTo-Json -InputObject $script:services -Depth 4 -Compress
        }
    }

    BeforeEach {
        Enter-TestMachineFolders
        . $script:UseFakeRemovalEntry
        . $script:UseFakeServiceManager
        . $script:UseFakeMinuteTasks
        $script:lines = [System.Collections.Generic.List[string]]::new()
        # A change to a service records the machine at its moment; the named change fails.
        $script:atServiceChange = @{}
        $script:serviceStep = {
            param($Change)
            $name = ($Change -split ' ')[0]
            $script:atServiceChange[$name] = Get-MachineMoment $script:run.ServiceName
            Invoke-FaultPoint $name
            if ($name -eq 'Start-AgentService' -and $script:startFails) {
                throw 'The service did not start.'
            }
        }
        $script:atReplace = $null
        $script:atActivation = $null
        $script:failAt = $null
        $script:failMessage = $null
        $script:startFails = $false
        $script:payloadReplaces = $false
        $script:copyFails = $false
        $script:activatedWith = $null
        Remove-Item -LiteralPath $script:server.LogPath -ErrorAction SilentlyContinue
        Set-EnrollmentAnswer 'telegraf' 200 ('{{"token":"{0}","instance_id":"inst-42"}}' -f $script:collectorToken)
    }

    AfterEach {
        Exit-TestMachineFolders
    }

    Context 'a new machine' {
        It 'enrolls Telegraf, saves the receipt before the service, and activates it' {
            Invoke-SetupRequest (New-InstallRequest 'telegraf') | Should -Be 0

            $base = $script:server.BaseUrl
            $requests = @(Get-LoopbackRequests $script:server)
            $requests.Count | Should -Be 1
            $requests[0].method | Should -Be 'POST'
            $requests[0].path | Should -BeExactly '/agent/v1/telegraf/enroll'
            $requests[0].headers.Authorization | Should -BeExactly "Bearer $($script:enrollmentToken)"
            $requests[0].headers.Accept | Should -BeExactly 'application/json'
            $requests[0].headers.'Content-Type' | Should -BeExactly 'application/json'
            $requests[0].body | Should -BeExactly ('{{"hostname":"{0}","os":"windows","arch":"x86_64","telegraf_version":"1.40.2"}}' -f [System.Net.Dns]::GetHostName())

            $expectedReceipt = [ordered] @{
                agent_url = "$base/"
                config_url = "$base/agent/v1/telegraf/config"
                instance_id = 'inst-42'
                mode = 'enroll'
                token = $script:collectorToken
                user_agent = 'Telegraf/1.40.2'
            }
            (Get-Receipt 'telegraf').GetEnumerator() | ForEach-Object { "$($_.Key)=$($_.Value)" } |
                Should -Be ($expectedReceipt.GetEnumerator() | ForEach-Object { "$($_.Key)=$($_.Value)" })

            $programDir = Get-ProgramDir 'telegraf'
            $command = '"{0}\1.40.2\telegraf.exe" --service-name vellumcrest-telegraf --config "{1}/agent/v1/telegraf/config" --config-url-watch-interval 1m --config-url-retry-attempts -1' -f $programDir, $base
            Assert-CollectorInstalled 'telegraf' $command '1.40.2'
            $script:services['vellumcrest-telegraf'].DisplayName | Should -BeExactly 'Telegraf (Vellumcrest)'
            $script:eventSources | Should -Be @('vellumcrest-telegraf')
            # A run killed after the service appears reuses this identity instead of enrolling.
            $script:atServiceChange['New-AgentService'].ReceiptSaved | Should -BeTrue
            $script:services['vellumcrest-telegraf'].Environment | Should -Be @("TELEGRAF_CONTROLLER_TOKEN=$($script:collectorToken)", 'VELLUMCREST_INSTANCE_ID=inst-42')
            $script:activatedWith.config_url | Should -BeExactly "$base/agent/v1/telegraf/config"
            $script:activatedWith.token | Should -BeExactly $script:collectorToken
            $script:activatedWith.user_agent | Should -BeExactly 'Telegraf/1.40.2'
            $script:lines | Should -Be @('Telegraf setup for Windows amd64.', 'Enrolling this machine...', 'Setup finished.')
            Assert-SecretsHidden
        }

        It 'enrolls Vector with its bootstrap file, the watchdog and no environment' {
            $vectorToken = 'vcv_Vector_Secret-2'
            Set-EnrollmentAnswer 'vector' 200 ('{{"token":"{0}","instance_id":"vec-9"}}' -f $vectorToken)

            Invoke-SetupRequest (New-InstallRequest 'vector') | Should -Be 0

            $base = $script:server.BaseUrl
            $request = @(Get-EnrollmentRequests)
            $request.Count | Should -Be 1
            $request[0].path | Should -BeExactly '/agent/v1/vector/enroll'
            $request[0].body | Should -BeLike '*"vector_version":"0.60.0"}'
            (Get-Receipt 'vector').user_agent | Should -BeExactly 'Vector/0.60.0 (x86_64-pc-windows-msvc)'
            (Get-Receipt 'vector').config_url | Should -BeExactly "$base/agent/v1/vector/config"

            $bootstrap = Join-Path $env:ProgramData 'Vellumcrest' 'vector' 'bootstrap.toml'
            $expectedText = "[provider]`ntype = `"http`"`nurl = `"$base/agent/v1/vector/config`"`npoll_interval_secs = 60`n`n[provider.request.headers]`nAuthorization = `"Bearer $vectorToken`"`n"
            $bytes = [System.IO.File]::ReadAllBytes($bootstrap)
            $bytes[0] | Should -Not -Be 0xEF
            [System.Text.Encoding]::UTF8.GetString($bytes) | Should -BeExactly $expectedText

            $programDir = Get-ProgramDir 'vector'
            Assert-CollectorInstalled 'vector' ('"{0}\0.60.0\vector.exe" --config "{1}"' -f $programDir, $bootstrap) '0.60.0'
            $script:services['vector'].DisplayName | Should -BeExactly 'Vector (Vellumcrest)'
            $script:services['vector'].Contains('Environment') | Should -BeFalse
            $script:eventSources | Should -BeNullOrEmpty
            $script:atServiceChange['New-AgentService'].ReceiptSaved | Should -BeTrue
            $script:lines | Should -Be @('Vector setup for Windows amd64.', 'Enrolling this machine...', 'Setup finished.')
            foreach ($text in Get-VisibleTexts) {
                $text | Should -Not -BeLike "*$vectorToken*"
                $text | Should -Not -BeLike "*$($script:enrollmentToken)*"
            }
        }

        It 'accepts the token <Token> for <Agent>' -TestCases @(
            @{ Agent = 'telegraf'; Token = 'vcv_from-the-vector-prefix' }
            @{ Agent = 'vector'; Token = 'vct_from_the_telegraf_prefix' }
            @{ Agent = 'telegraf'; Token = 'VCT_upper-case-prefix' }
            @{ Agent = 'vector'; Token = 'Vcv_Mixed' }
        ) {
            param($Agent, $Token)
            Set-EnrollmentAnswer $Agent 200 ('{{"token":"{0}","instance_id":"i-1"}}' -f $Token)
            Invoke-SetupRequest (New-InstallRequest $Agent) | Should -Be 0
            (Get-Receipt $Agent).token | Should -BeExactly $Token
            $script:services[$script:serviceNames[$Agent]].Status | Should -Be 'Running'
            $script:atActivation.Version | Should -BeNullOrEmpty
            Get-EntryVersion | Should -BeExactly $script:versions[$Agent]
        }

        It 'refuses an enrollment answer with <Case>, saving nothing and changing no service' -TestCases @(
            @{ Case = 'an empty token'; Body = '{"token":"","instance_id":"i-1"}'; Message = 'Invalid enrollment response.' }
            @{ Case = 'the Alloy prefix'; Body = '{"token":"vca_abc","instance_id":"i-1"}'; Message = 'Invalid enrollment response.' }
            @{ Case = 'nothing after the prefix'; Body = '{"token":"vct_","instance_id":"i-1"}'; Message = 'Invalid enrollment response.' }
            @{ Case = 'a quote in the token'; Body = '{"token":"vct_a\"b","instance_id":"i-1"}'; Message = 'Invalid enrollment response.' }
            @{ Case = 'a token that is a number'; Body = '{"token":12,"instance_id":"i-1"}'; Message = 'Invalid enrollment response.' }
            @{ Case = 'an empty instance'; Body = '{"token":"vct_abc","instance_id":""}'; Message = 'Invalid enrollment response.' }
            @{ Case = 'a line feed in the instance'; Body = '{"token":"vct_abc","instance_id":"i-1\nPATH=x"}'; Message = 'Invalid enrollment response.' }
            @{ Case = 'a carriage return in the instance'; Body = '{"token":"vct_abc","instance_id":"i-1\r"}'; Message = 'Invalid enrollment response.' }
            @{ Case = 'a NUL in the instance'; Body = '{"token":"vct_abc","instance_id":"i-1\u0000PATH=x"}'; Message = 'Invalid enrollment response.' }
            @{ Case = 'no instance'; Body = '{"token":"vct_abc"}'; Message = "*'instance_id'*" }
            @{ Case = 'no token'; Body = '{"instance_id":"i-1"}'; Message = "*'token'*" }
            @{ Case = 'a valid answer past 1 MiB'; Body = '{"token":"vct_abc","instance_id":"i-1"}' + (' ' * 1048560); Message = "The server's answer is larger than the 1 MiB that setup accepts; nothing of it was used." }
        ) {
            param($Case, $Body, $Message)
            Set-EnrollmentAnswer 'telegraf' 200 $Body
            Invoke-SetupRequest (New-InstallRequest 'telegraf') | Should -Be 1
            $script:lines.Count | Should -Be 4
            $script:lines[0..1] | Should -Be @('Telegraf setup for Windows amd64.', 'Enrolling this machine...')
            $script:lines[2] | Should -BeLike "Setup failed: $Message"
            $script:lines[3] | Should -BeExactly $script:failureAdvice
            Assert-NothingInstalled
            Test-Path -LiteralPath (Get-ReceiptPath 'telegraf') | Should -BeFalse
        }

        It 'fails with the web client message and asks for a new installer when the server refuses the enrollment' {
            Set-EnrollmentAnswer 'telegraf' 403 '{"detail":"token spent"}'
            Invoke-SetupRequest (New-InstallRequest 'telegraf') | Should -Be 21
            $script:lines[2] | Should -BeLike 'Setup failed: *403*'
            Assert-NothingInstalled
            Test-Path -LiteralPath (Get-ReceiptPath 'telegraf') | Should -BeFalse
        }
    }

    Context 'ownership' {
        It 'refuses <Case> before any download or request' -TestCases @(
            @{
                Case = 'a receipt for another server'; Agent = 'telegraf'
                Arrange = { Set-Receipt 'telegraf' @{ agent_url = 'https://other.example/' } }
                Message = 'This installation belongs to a different server or enrollment mode. Remove it with credential purge before moving it.'
            }
            @{
                Case = 'a receipt for another mode'; Agent = 'telegraf'
                Arrange = { Set-Receipt 'telegraf' @{ mode = 'class'; instance_id = '' } }
                Message = 'This installation belongs to a different server or enrollment mode. Remove it with credential purge before moving it.'
            }
            @{
                Case = 'a foreign vector service'; Agent = 'vector'
                Arrange = { $script:services['vector'] = @{ ImagePath = '"C:\Program Files\Vector\bin\vector.exe"' } }
                Message = 'The vector service already exists and is not owned by this installer. Migrate or remove that installation first.'
            }
            @{
                Case = 'a service of our name without a receipt'; Agent = 'telegraf'
                Arrange = { $script:services['vellumcrest-telegraf'] = @{ ImagePath = (Get-OwnedCommand 'telegraf') } }
                Message = 'The vellumcrest-telegraf service already exists and is not owned by this installer. Migrate or remove that installation first.'
            }
            @{
                Case = 'a service running a program beside the program directory'; Agent = 'telegraf'
                Arrange = {
                    Set-Receipt 'telegraf'
                    $script:services['vellumcrest-telegraf'] = @{ ImagePath = '"{0}-old\telegraf.exe"' -f (Get-ProgramDir 'telegraf') }
                }
                Message = 'The existing service does not run an agent owned by this installer.'
            }
            @{
                Case = 'a service running an unquoted command'; Agent = 'vector'
                Arrange = {
                    Set-Receipt 'vector'
                    $script:services['vector'] = @{ ImagePath = '{0}\0.60.0\vector.exe' -f (Get-ProgramDir 'vector') }
                }
                Message = 'The existing service does not run an agent owned by this installer.'
            }
            @{
                Case = 'a service without a command'; Agent = 'vector'
                Arrange = {
                    Set-Receipt 'vector'
                    $script:services['vector'] = @{ ImagePath = $null }
                }
                Message = 'The existing service does not run an agent owned by this installer.'
            }
            @{
                Case = 'a foreign telegraf service beside an owned installation'; Agent = 'telegraf'
                Arrange = {
                    Set-Receipt 'telegraf'
                    $script:services['vellumcrest-telegraf'] = @{ ImagePath = (Get-OwnedCommand 'telegraf') }
                    $script:services['telegraf'] = @{ ImagePath = '"C:\Program Files\Telegraf\telegraf.exe"' }
                }
                Message = 'Another Telegraf service exists. Migrate or remove it before installing an additional collector.'
            }
            @{
                Case = 'a foreign telegraf service on a new machine'; Agent = 'telegraf'
                Arrange = { $script:services['telegraf'] = @{ ImagePath = '"C:\Program Files\Telegraf\telegraf.exe"' } }
                Message = 'Another Telegraf service exists. Migrate or remove it before installing an additional collector.'
            }
        ) {
            param($Case, $Agent, $Arrange, $Message)
            . $Arrange
            $servicesBefore = Get-ServicesText
            $label = (Get-AgentKind $Agent).Label
            # 23: this machine belongs elsewhere.
            Invoke-SetupRequest (New-InstallRequest $Agent) | Should -Be 23
            $script:lines | Should -Be @("$label setup for Windows amd64.", "Setup failed: $Message", $script:failureAdvice)
            Get-ServicesText | Should -BeExactly $servicesBefore
            $script:tasks.Count | Should -Be 0
            $script:removalEntries.Count | Should -Be 0
            Should -Invoke Get-Payload -Times 0 -Exactly
            Get-LoopbackRequests $script:server | Should -BeNullOrEmpty
        }

        It 'upgrades an owned installation whose receipt and command differ only in letter case, keeping its identity' {
            $base = $script:server.BaseUrl
            Set-Receipt 'telegraf' @{ agent_url = $base.ToUpperInvariant() + '/' }
            $receiptBefore = [System.IO.File]::ReadAllBytes((Get-ReceiptPath 'telegraf'))
            $oldCommand = Get-OwnedCommand 'telegraf'
            $script:services['vellumcrest-telegraf'] = @{
                ImagePath = $oldCommand.ToUpperInvariant()
                Status = 'Running'
                StartType = 'Manual'
                Environment = @('HTTP_PROXY=http://proxy:3128', 'telegraf_controller_token=old-token', 'NO_PROXY=localhost', 'Vellumcrest_Instance_Id=old-id', 'TELEGRAF_CONTROLLER_TOKEN=older')
            }
            $script:eventSources.Add('vellumcrest-telegraf')
            $script:removalEntries[(Get-RemovalEntryKeyPath)] = [ordered] @{ UninstallString = 'setup.exe --uninstall'; DisplayVersion = '1.39.0' }

            Invoke-SetupRequest (New-InstallRequest 'telegraf') | Should -Be 0

            $script:lines | Should -Be @('Telegraf setup for Windows amd64.', 'Keeping the existing machine identity.', 'Setup finished.')
            Get-LoopbackRequests $script:server | Should -BeNullOrEmpty
            [System.IO.File]::ReadAllBytes((Get-ReceiptPath 'telegraf')) | Should -Be $receiptBefore
            $programDir = Get-ProgramDir 'telegraf'
            $command = '"{0}\1.40.2\telegraf.exe" --service-name vellumcrest-telegraf --config "{1}/agent/v1/telegraf/config" --config-url-watch-interval 1m --config-url-retry-attempts -1' -f $programDir, $base
            Assert-CollectorInstalled 'telegraf' $command '1.40.2'
            # Stopped, and no longer detected as installed, before its command changed; it keeps
            # its own display name and the existing event source.
            $script:atServiceChange['Set-ServiceImagePath'].Status | Should -Be 'Stopped'
            $script:atServiceChange['Set-ServiceImagePath'].Version | Should -BeNullOrEmpty
            $script:services['vellumcrest-telegraf'].Contains('DisplayName') | Should -BeFalse
            $script:eventSources | Should -Be @('vellumcrest-telegraf')
            $script:services['vellumcrest-telegraf'].Environment | Should -Be @(
                'HTTP_PROXY=http://proxy:3128'
                'NO_PROXY=localhost'
                "TELEGRAF_CONTROLLER_TOKEN=$($script:collectorToken)"
                'VELLUMCREST_INSTANCE_ID=inst-7'
            )
            $script:activatedWith.token | Should -BeExactly $script:collectorToken
            $script:activatedWith.user_agent | Should -BeExactly 'Telegraf/1.39.0'
            Assert-SecretsHidden
        }
    }

    Context 'class mode' {
        It 'configures a <Case> without a request, a task, an instance line or a start' -TestCases @(
            @{ Case = 'new class image'; Arrange = {} }
            @{
                Case = 'class image again'
                Arrange = {
                    Set-Receipt 'telegraf' @{
                        token = $script:enrollmentToken; instance_id = ''; mode = 'class'
                        config_url = "$($script:server.BaseUrl)/agent/v1/telegraf/config?host=%COMPUTERNAME%"; user_agent = 'Telegraf/1.40.2'
                    }
                    $script:services['vellumcrest-telegraf'] = @{
                        ImagePath = Get-OwnedCommand 'telegraf' '1.40.2'
                        Environment = @('KEEP=1', 'VELLUMCREST_INSTANCE_ID=from-an-enrolled-past')
                    }
                }
            }
        ) {
            param($Case, $Arrange)
            . $Arrange
            Invoke-SetupRequest (New-InstallRequest 'telegraf' 'class') | Should -Be 0

            $base = $script:server.BaseUrl
            Get-LoopbackRequests $script:server | Should -BeNullOrEmpty
            $receipt = Get-Receipt 'telegraf'
            $receipt.token | Should -BeExactly $script:enrollmentToken
            $receipt.instance_id | Should -BeExactly ''
            $receipt.mode | Should -BeExactly 'class'
            $receipt.config_url | Should -BeExactly "$base/agent/v1/telegraf/config?host=%COMPUTERNAME%"
            $receipt.user_agent | Should -BeExactly 'Telegraf/1.40.2'

            $programDir = Get-ProgramDir 'telegraf'
            $command = '"{0}\1.40.2\telegraf.exe" --service-name vellumcrest-telegraf --config "{1}/agent/v1/telegraf/config?host=%COMPUTERNAME%" --config-url-watch-interval 1m --config-url-retry-attempts -1' -f $programDir, $base
            # Configured and stopped, with nothing left to start it, and detected as installed.
            $service = $script:services['vellumcrest-telegraf']
            $service.ImagePath | Should -BeExactly $command
            $service.StartType | Should -Be 'Automatic'
            $service.Status | Should -Be 'Stopped'
            Assert-ServiceFailureActions 'vellumcrest-telegraf'
            $script:tasks.Count | Should -Be 0
            Should -Invoke Activate -Times 0 -Exactly
            Get-EntryVersion | Should -BeExactly '1.40.2'
            $environment = @($script:services['vellumcrest-telegraf'].Environment)
            $environment[-1] | Should -BeExactly "TELEGRAF_CONTROLLER_TOKEN=$($script:enrollmentToken)"
            $environment | Should -Not -BeLike 'VELLUMCREST_INSTANCE_ID=*'
            $script:lines[-2..-1] | Should -Be @('Class image configured. The service starts automatically on each clone.', 'Setup finished.')
            Assert-SecretsHidden
        }
    }

    Context 'failures after enrollment' {
        It 'keeps the receipt of a failed run, and the next run reuses it without enrolling' {
            $script:failAt = 'Install-RemovalEntry'
            $script:failMessage = "The removal entry could not be written for $($script:collectorToken)."

            Invoke-SetupRequest (New-InstallRequest 'telegraf') | Should -Be 1
            $script:lines | Should -Be @(
                'Telegraf setup for Windows amd64.'
                'Enrolling this machine...'
                'Setup failed: The removal entry could not be written for [redacted].'
                $script:failureAdvice
            )
            $receiptAfterFailure = [System.IO.File]::ReadAllBytes((Get-ReceiptPath 'telegraf'))
            Get-EntryVersion | Should -BeNullOrEmpty

            $script:failAt = $null
            $script:lines.Clear()
            # Started since, as at a restart of the machine.
            $script:services['vellumcrest-telegraf'].Status = 'Running'
            Invoke-SetupRequest (New-InstallRequest 'telegraf') | Should -Be 0

            $script:lines | Should -Be @('Telegraf setup for Windows amd64.', 'Keeping the existing machine identity.', 'Setup finished.')
            @(Get-EnrollmentRequests).Count | Should -Be 1
            [System.IO.File]::ReadAllBytes((Get-ReceiptPath 'telegraf')) | Should -Be $receiptAfterFailure
            $script:atServiceChange['Set-ServiceImagePath'].Status | Should -Be 'Stopped'
            Assert-CollectorInstalled 'telegraf' $script:services['vellumcrest-telegraf'].ImagePath '1.40.2'
            $script:services['vellumcrest-telegraf'].Environment | Should -Be @("TELEGRAF_CONTROLLER_TOKEN=$($script:collectorToken)", 'VELLUMCREST_INSTANCE_ID=inst-42')
        }

        It 'restores and restarts the previous command when the activation of an upgrade fails (start fails: <StartFails>)' -TestCases @(
            @{ StartFails = $false }
            @{ StartFails = $true }
        ) {
            param($StartFails)
            Set-Receipt 'vector' @{ user_agent = 'Vector/0.59.0 (x86_64-pc-windows-msvc)' }
            $oldCommand = Get-OwnedCommand 'vector' '0.59.0'
            $script:services['vector'] = @{ ImagePath = $oldCommand; Status = 'Running' }
            Set-InstalledEntry 'vector' '0.59.0'
            $script:failAt = 'Activate'
            $script:failMessage = 'The saved agent credential was refused. Repair enrollment before starting this agent.'
            $script:startFails = $StartFails

            Invoke-SetupRequest (New-InstallRequest 'vector') | Should -Be 1

            $script:lines | Should -Be @(
                'Vector setup for Windows amd64.'
                'Keeping the existing machine identity.'
                'Restored the previous service command.'
                'Setup failed: The saved agent credential was refused. Repair enrollment before starting this agent.'
                $script:failureAdvice
            )
            $bootstrap = Join-Path $env:ProgramData 'Vellumcrest' 'vector' 'bootstrap.toml'
            # The new command was in place, stopped, with the tasks and without a version, when
            # the activation failed; the previous one runs again, unless it does not start, and
            # the entry shows its version again.
            $script:atServiceChange['Set-ServiceImagePath'].Status | Should -Be 'Stopped'
            $script:atActivation.Version | Should -BeNullOrEmpty
            $script:services['vector'].StartType | Should -Be 'Automatic'
            $script:services['vector'].ImagePath | Should -BeExactly $oldCommand
            $script:services['vector'].Status | Should -Be $(if ($StartFails) { 'Stopped' } else { 'Running' })
            Assert-ServiceFailureActions 'vector'
            @($script:tasks.Keys | Sort-Object) | Should -Be @('Vellumcrest-vector-activation', 'Vellumcrest-vector-watchdog')
            Get-EntryVersion | Should -BeExactly '0.59.0'
            # The bootstrap file of this run stays; it carries the kept identity.
            Get-Content -LiteralPath $bootstrap -Raw | Should -BeLike "*Bearer $($script:collectorToken)*"
            Assert-SecretsHidden
        }

        It 'restores nothing when the existing service does not stop' {
            Set-Receipt 'telegraf'
            $oldCommand = Get-OwnedCommand 'telegraf'
            $script:services['vellumcrest-telegraf'] = @{ ImagePath = $oldCommand; Status = 'Running' }
            $servicesBefore = Get-ServicesText
            $script:failAt = 'Stop-AgentService'
            $script:failMessage = 'Service vellumcrest-telegraf cannot be stopped.'

            Invoke-SetupRequest (New-InstallRequest 'telegraf') | Should -Be 1

            $script:lines | Should -Be @(
                'Telegraf setup for Windows amd64.'
                'Keeping the existing machine identity.'
                'Setup failed: Service vellumcrest-telegraf cannot be stopped.'
                $script:failureAdvice
            )
            # The service runs on as it was; nothing else was installed.
            Get-ServicesText | Should -BeExactly $servicesBefore
            $script:tasks.Count | Should -Be 0
            $script:removalEntries.Count | Should -Be 0
        }

        It 'restores the service after <Case>, and only then' -TestCases @(
            @{
                Case = 'a failed copy of the changed executable'; Replaces = $true; CopyFails = $true; FailAt = $null; Stopped = $true
                Lines = @('Restored the previous service command.', 'Setup failed: The process cannot access the file because it is being used by another process.')
            }
            @{
                Case = 'a failed bootstrap write once the executable was replaced'; Replaces = $true; CopyFails = $false; FailAt = 'Write-VectorBootstrap'; Stopped = $true
                Lines = @('Keeping the existing machine identity.', 'Restored the previous service command.', 'Setup failed: Access to the path is denied.')
            }
            @{
                Case = 'a failed stop for the changed executable'; Replaces = $true; CopyFails = $false; FailAt = 'Stop-AgentService'; Stopped = $false
                Lines = @('Setup failed: Access to the path is denied.')
            }
            @{
                Case = 'a failed download'; Replaces = $false; CopyFails = $false; FailAt = 'Get-Payload'; Stopped = $false
                Lines = @('Setup failed: Access to the path is denied.')
            }
        ) {
            param($Case, $Replaces, $CopyFails, $FailAt, $Stopped, $Lines)
            Set-Receipt 'vector'
            $oldCommand = Get-OwnedCommand 'vector' '0.60.0'
            $script:services['vector'] = @{ ImagePath = $oldCommand; Status = 'Running' }
            $servicesBefore = Get-ServicesText
            Set-InstalledEntry 'vector' '0.60.0'
            $script:payloadReplaces = $Replaces
            $script:copyFails = $CopyFails
            $script:failAt = $FailAt
            $script:failMessage = 'Access to the path is denied.'
            Mock Write-VectorBootstrap { Invoke-FaultPoint 'Write-VectorBootstrap' }

            Invoke-SetupRequest (New-InstallRequest 'vector') | Should -Be 1

            # A service that this run stopped, which it does, its version taken away, before it
            # replaces the executable, runs its previous command again; one that it never
            # stopped is left as it was, with no line that claims otherwise. Either way the entry
            # shows the version of the installation in place.
            $script:lines | Should -Be (@('Vector setup for Windows amd64.') + $Lines + @($script:failureAdvice))
            Get-EntryVersion | Should -BeExactly '0.60.0'
            if ($Stopped) {
                $script:atReplace.Status | Should -Be 'Stopped'
                $script:atReplace.Version | Should -BeNullOrEmpty
                $script:services['vector'].ImagePath | Should -BeExactly $oldCommand
                $script:services['vector'].Status | Should -Be 'Running'
                $script:atServiceChange.Contains('Start-AgentService') | Should -BeTrue
            } else {
                $script:atReplace | Should -BeNullOrEmpty
                Get-ServicesText | Should -BeExactly $servicesBefore
            }
            $script:tasks.Count | Should -Be 0
        }

        It 'leaves a service created by a failed first run without a restore' {
            $script:failAt = 'Set-ServiceKeySecurity'
            $script:failMessage = 'Requested registry access is not allowed.'

            Invoke-SetupRequest (New-InstallRequest 'telegraf') | Should -Be 1

            $script:lines | Should -Not -Contain 'Restored the previous service command.'
            $service = $script:services['vellumcrest-telegraf']
            $service.ImagePath | Should -BeLike ('"{0}\1.40.2\telegraf.exe" *' -f (Get-ProgramDir 'telegraf'))
            $service.Status | Should -Be 'Stopped'
            $service.Contains('KeySecurity') | Should -BeFalse
            $script:tasks.Count | Should -Be 0
            Get-EntryVersion | Should -BeNullOrEmpty
        }
    }
}

Describe 'Get-TelegrafEnvironment' {
    It 'keeps <Case>' -TestCases @(
        @{ Case = 'nothing when there was no value'; Current = $null; InstanceId = 'i-1'; Expected = @('TELEGRAF_CONTROLLER_TOKEN=vct_x', 'VELLUMCREST_INSTANCE_ID=i-1') }
        @{ Case = 'lines that merely contain a managed name'; Current = @('X_TELEGRAF_CONTROLLER_TOKEN=1', 'NOTE=VELLUMCREST_INSTANCE_ID=2'); InstanceId = ''; Expected = @('X_TELEGRAF_CONTROLLER_TOKEN=1', 'NOTE=VELLUMCREST_INSTANCE_ID=2', 'TELEGRAF_CONTROLLER_TOKEN=vct_x') }
        @{ Case = 'no empty entry, which would end the value early'; Current = @('A=1', '', 'B=2'); InstanceId = 'i-1'; Expected = @('A=1', 'B=2', 'TELEGRAF_CONTROLLER_TOKEN=vct_x', 'VELLUMCREST_INSTANCE_ID=i-1') }
    ) {
        param($Case, $Current, $InstanceId, $Expected)
        $identity = [pscustomobject] @{ token = 'vct_x'; instance_id = $InstanceId }
        $lines = Get-TelegrafEnvironment $Current $identity
        $lines | Should -Be $Expected
    }
}
