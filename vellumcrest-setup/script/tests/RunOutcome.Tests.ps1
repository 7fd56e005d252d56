BeforeAll {
    . (Join-Path $PSScriptRoot 'support' 'InstallScriptTestSupport.ps1')
    $script:filledScript = Get-FilledInstallScript
    . (Get-InstallScriptFunctions $script:filledScript)
    $script:run = New-SetupRun

    $script:token = 'enr-Secret-1'
    $script:outcomeKey = 'HKLM:\SOFTWARE\Vellumcrest\telegraf'
    $script:certificateAdvice = "The connection to vc.example could not be secured. This machine must trust the server's certificate: its issuer must be in the machine's Trusted Root Certification Authorities store, its name must match vc.example, and it must not have expired."

    # A profile whose URL carries the token where a careless one might: as user information and
    # in the query. Neither may reach the registry or the event.
    function New-Request([string] $Action = 'install') {
        $request = [pscustomobject] @{ action = $Action; agent = 'telegraf' }
        if ($Action -eq 'install') {
            $url = 'https://user:{0}@vc.example:8443/base/?key={0}' -f $script:token
            $request | Add-Member -NotePropertyName profile -NotePropertyValue ([pscustomobject] @{ agent = 'telegraf'; agent_url = $url; enrollment_token = $script:token; format = 1; mode = 'enroll' })
        }
        return $request
    }

    # Failures as each runtime raises them under the enrollment's send.
    $script:sendFailed = 'An error occurred while sending the request.'
    function New-Ps51Failure([string] $Status, $Inner = $null) {
        $web = [System.Net.WebException]::new('(any language)', $Inner, [System.Net.WebExceptionStatus] $Status, $null)
        return [System.Net.Http.HttpRequestException]::new($script:sendFailed, $web)
    }
    function New-Ps7Failure([string] $RequestError, $Inner = $null) {
        return [System.Net.Http.HttpRequestException]::new([System.Net.Http.HttpRequestError] $RequestError, '(any language)', $Inner, $null)
    }
}

Describe 'the outcome every run leaves' {
    BeforeAll {
        Mock Write-ConsoleLine { $script:lines.Add($Line) }
        Mock Enter-SetupLock { 'lock' }
        Mock Exit-SetupLock {}
        Mock Get-OutcomeTime { [DateTime]::new(2026, 12, 14, 19, 5, 7, [DateTimeKind]::Utc) }
    }

    BeforeEach {
        . $script:UseFakeFileSecurity
        # Fresh stand-ins for the registry and the Application log.
        . ([ScriptBlock]::Create($script:TestMachineFoldersPreamble))
        Enter-TestMachineFolders
        $script:lines = [System.Collections.Generic.List[string]]::new()
    }

    AfterEach {
        Exit-TestMachineFolders
    }

    It '<Case>: exit code <Code>, result <Class>, event <EventId>' -TestCases @(
        @{ Case = 'success'; Class = 'Success'; Code = 0; EventId = 1000; EntryType = 'Information'; Failure = ''
            Step = {} }
        @{ Case = 'enrollment token refused (401)'; Class = 'ProfileRefused'; Code = 21; EventId = 1021; EntryType = 'Error'; Failure = 'Response status code does not indicate success: 401 (Unauthorized).'
            Step = { Mock Invoke-ServerRequest { [pscustomobject] @{ Status = 401; Reason = 'Unauthorized'; Success = $false; Body = '' } } } }
        @{ Case = 'enrollment token revoked (403)'; Class = 'ProfileRefused'; Code = 21; EventId = 1021; EntryType = 'Error'; Failure = 'Response status code does not indicate success: 403 (Forbidden).'
            Step = { Mock Invoke-ServerRequest { [pscustomobject] @{ Status = 403; Reason = 'Forbidden'; Success = $false; Body = '' } } } }
        @{ Case = 'server overloaded (503)'; Class = 'RetryLater'; Code = 20; EventId = 1020; EntryType = 'Warning'; Failure = 'Response status code does not indicate success: 503 (Service Unavailable).'
            Step = { Mock Invoke-ServerRequest { [pscustomobject] @{ Status = 503; Reason = 'Service Unavailable'; Success = $false; Body = '' } } } }
        @{ Case = 'unreachable, Windows PowerShell'; Class = 'RetryLater'; Code = 20; EventId = 1020; EntryType = 'Warning'; Failure = 'vc.example could not be reached: the network has no route to it or it did not answer the connection attempt. Check the network and firewalls between this machine and the server.'
            Step = { Mock Invoke-ServerRequest { throw (New-Ps51Failure 'ConnectFailure' ([System.Net.Sockets.SocketException]::new(10060))) } } }
        @{ Case = 'connection refused, PowerShell 7'; Class = 'RetryLater'; Code = 20; EventId = 1020; EntryType = 'Warning'; Failure = 'vc.example refused the connection. Check that the server listens at that address and port and that no firewall rejects the connection.'
            Step = { Mock Invoke-ServerRequest { throw (New-Ps7Failure 'ConnectionError' ([System.Net.Sockets.SocketException]::new(10061))) } } }
        @{ Case = 'certificate not trusted, Windows PowerShell'; Class = 'CertificateNotTrusted'; Code = 22; EventId = 1022; EntryType = 'Error'; Failure = '(certificate)'
            Step = { Mock Invoke-ServerRequest { throw (New-Ps51Failure 'TrustFailure' ([System.Security.Authentication.AuthenticationException]::new('(any language)'))) } } }
        @{ Case = 'certificate not trusted, PowerShell 7'; Class = 'CertificateNotTrusted'; Code = 22; EventId = 1022; EntryType = 'Error'; Failure = '(certificate)'
            Step = { Mock Invoke-ServerRequest { throw (New-Ps7Failure 'SecureConnectionError' ([System.Security.Authentication.AuthenticationException]::new('(any language)'))) } } }
        @{ Case = 'installed for another server'; Class = 'BelongsElsewhere'; Code = 23; EventId = 1023; EntryType = 'Error'; Failure = 'This installation belongs to a different server or enrollment mode. Remove it with credential purge before moving it.'
            Step = { Mock Read-State { [pscustomobject] @{ agent_url = 'https://other.example'; mode = 'enroll' } } } }
        @{ Case = 'a foreign service in the way'; Class = 'BelongsElsewhere'; Code = 23; EventId = 1023; EntryType = 'Error'; Failure = 'Another Telegraf service exists. Migrate or remove it before installing an additional collector.'
            Step = { Mock Get-AgentService { if ($Name -eq 'telegraf') { [pscustomobject] @{ Status = 'Running' } } } } }
        @{ Case = 'anything else'; Class = 'Failed'; Code = 1; EventId = 1001; EntryType = 'Error'; Failure = 'Access is denied.'
            Step = { Mock Invoke-ServerRequest { throw 'Access is denied.' } } }
    ) {
        param($Class, $Code, $EventId, $EntryType, $Failure, $Step)
        # The collector's own steps up to its enrollment; what follows it stands in for success.
        Mock Read-State {}
        Mock Get-AgentService {}
        Mock Get-Payload { 'C:\agent\telegraf.exe' }
        Mock Invoke-ServerRequest { [pscustomobject] @{ Status = 200; Reason = 'OK'; Success = $true; Body = '{}' } }
        Mock New-CollectorIdentity { throw 'reached' }
        . $Step
        if ($Class -eq 'Success') {
            Mock Install-Kind {}
        } else {
            Mock Install-Kind { Assert-InstallationOwnership $Run (New-InstallContext $Run $InstallerProfile); $null = Invoke-Enrollment $InstallerProfile 'telegraf_version' '1.40.2' }
        }
        if ($Failure -eq '(certificate)') {
            $Failure = $script:certificateAdvice
        }
        $failureLine = ''
        if ($Failure -ne '') {
            $failureLine = 'Setup failed: ' + $Failure
        }

        Invoke-SetupRequest (New-Request) | Should -Be $Code

        $values = $global:testOutcomeKeys[$script:outcomeKey]
        @($values.Keys) | Should -Be @('LastAction', 'LastResult', 'LastExitCode', 'LastFailure', 'LastRunTime')
        $values.LastAction | Should -BeExactly 'install'
        $values.LastResult | Should -BeExactly $Class
        $values.LastExitCode | Should -Be $Code
        $values.LastFailure | Should -BeExactly $failureLine
        $values.LastRunTime | Should -BeExactly '2026-12-14T19:05:07Z'
        $global:testOutcomeEvents.Count | Should -Be 1
        $event = $global:testOutcomeEvents[0]
        $event.Source | Should -BeExactly 'Vellumcrest Setup'
        $event.EventId | Should -Be $EventId
        $event.EntryType | Should -BeExactly $EntryType
        $expected = @(
            "Telegraf install: exit code $Code ($Class)."
            'Agent: telegraf'
            'Action: install'
            "Exit code: $Code"
            'Server: https://vc.example:8443/base/'
            'Proxy: none (direct)'
        )
        if ($failureLine -ne '') {
            $expected += $failureLine
        }
        $event.Text | Should -BeExactly ($expected -join "`r`n")
        $event.Text | Should -Not -Match $script:token
        if ($Class -ne 'Success') {
            $script:lines | Should -Contain $failureLine
        }
    }

    It 'records a busy kind as 1618 and the activation task''s runs as activate' {
        Mock Enter-SetupLock { $null }
        Mock Get-SetupLockWaitLimit { [TimeSpan]::Zero }
        Invoke-SetupRequest (New-Request) | Should -Be 1618
        $global:testOutcomeKeys[$script:outcomeKey].LastResult | Should -BeExactly 'Busy'
        $global:testOutcomeKeys[$script:outcomeKey].LastExitCode | Should -Be 1618
        $global:testOutcomeEvents[0].EventId | Should -Be 1618

        Mock Enter-SetupLock { 'lock' }
        Mock Activate {}
        Mock Read-State { [pscustomobject] @{ agent_url = 'https://vc.example/'; mode = 'enroll'; token = 'vct_cred' } }
        Invoke-SetupRequest (New-Request 'activate') | Should -Be 0
        $values = $global:testOutcomeKeys[$script:outcomeKey]
        $values.LastAction | Should -BeExactly 'activate'
        $values.LastExitCode | Should -Be 0
        $values.LastFailure | Should -BeExactly ''
        $global:testOutcomeEvents[1].Text | Should -Match 'Server: https://vc.example/'
    }

    It 'writes one event for a wait of many minutes, and another when the service starts' {
        Mock Read-State { [pscustomobject] @{ agent_url = 'https://vc.example/'; mode = 'enroll'; token = 'vct_cred' } }
        Mock Activate { $false }
        foreach ($minute in 1..3) {
            Invoke-SetupRequest (New-Request 'activate') | Should -Be 0
        }
        $global:testOutcomeKeys[$script:outcomeKey].LastResult | Should -BeExactly 'Waiting'
        @($global:testOutcomeEvents | ForEach-Object EventId) | Should -Be @(1002)

        Mock Activate { throw (New-SetupFailure 'ConnectionRefused' 'vc.example refused the connection.') }
        foreach ($minute in 1..2) {
            Invoke-SetupRequest (New-Request 'activate') | Should -Be 20
        }
        Mock Activate { $true }
        Invoke-SetupRequest (New-Request 'activate') | Should -Be 0
        @($global:testOutcomeEvents | ForEach-Object EventId) | Should -Be @(1002, 1020, 1000)
        $global:testOutcomeKeys[$script:outcomeKey].LastResult | Should -BeExactly 'Success'
    }

    It 'records a failed watch, and nothing for an unknown kind' {
        Mock Watch-Service { throw 'Access is denied.' }
        Invoke-SetupRequest ([pscustomobject] @{ action = 'watch'; agent = 'telegraf' }) | Should -Be 1
        $global:testOutcomeKeys[$script:outcomeKey].LastAction | Should -BeExactly 'watch'
        $global:testOutcomeKeys[$script:outcomeKey].LastFailure | Should -BeExactly 'Setup failed: Access is denied.'

        $global:testOutcomeKeys.Clear()
        $global:testOutcomeEvents.Clear()
        Invoke-SetupRequest ([pscustomobject] @{ action = 'install'; agent = 'nginx' }) | Should -Be 1
        $global:testOutcomeKeys.Count | Should -Be 0
        $global:testOutcomeEvents.Count | Should -Be 0
    }

    It 'ends with its own code when <Part> cannot be written, and says so' -TestCases @(
        @{ Part = 'the registry'; Refuse = { function global:Set-TestOutcomeValues { throw 'Requested registry access is not allowed.' } }
            Line = 'The result of this run could not be recorded in the registry: Requested registry access is not allowed.'; Events = 1 }
        @{ Part = 'the event source'; Refuse = { function global:Register-TestEventSource { throw 'The source was not found, but some or all event logs could not be searched.' } }
            Line = 'The result of this run could not be written to the Application log: The source was not found, but some or all event logs could not be searched.'; Events = 0 }
    ) {
        param($Refuse, $Line, $Events)
        . $Refuse
        Mock Install-Kind { throw (New-SetupFailure 'ProfileRefused' 'Response status code does not indicate success: 401 (Unauthorized).') }
        Invoke-SetupRequest (New-Request) | Should -Be 21
        $script:lines[-1] | Should -BeExactly $Line
        $global:testOutcomeEvents.Count | Should -Be $Events
    }
}

Describe 'a PowerShell held to the constrained language' {
    It 'ends at the bootstrap command with one line and the code of a machine that cannot run the installer' {
        # As application control sets it, from the first line on: the session is switched to the
        # constrained language (a one-way switch) before the bootstrapper's command runs.
        $constrained = '$ExecutionContext.SessionState.LanguageMode = "ConstrainedLanguage"'
        $run = Start-InstallScriptProcess -Script $script:filledScript -Request @{ action = 'install'; agent = 'telegraf' } -Preamble $constrained
        $result = Wait-InstallScriptProcess $run
        $result.Lines | Should -Be @('Setup failed: Windows PowerShell runs in ConstrainedLanguage mode on this machine (application control); setup needs FullLanguage.')
        $result.Errors | Should -BeNullOrEmpty
        $result.ExitCode | Should -Be (Get-OutcomeClassTable).CannotRun.ExitCode
    }
}
