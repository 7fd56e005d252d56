BeforeAll {
    . (Join-Path $PSScriptRoot 'support' 'InstallScriptTestSupport.ps1')
    . (Get-InstallScriptFunctions (Get-FilledInstallScript))
    $script:run = New-SetupRun
    $script:run.Secrets.Clear()
    $script:serverRoot = New-TestDirectory
    $script:server = Start-LoopbackServer $script:serverRoot
}

AfterAll {
    Stop-LoopbackServer $script:server
    Remove-Item -LiteralPath $script:serverRoot -Recurse -Force
}

Describe 'Invoke-Enrollment' {
    BeforeEach {
        Remove-Item -LiteralPath $script:server.LogPath -ErrorAction SilentlyContinue
    }

    It 'posts the machine description with the token and returns the parsed answer' {
        Set-LoopbackRoutes $script:server @{
            '/base/agent/v1/vector/enroll' = @{ status = 200; body = '{"token":"vec_abc-1","instance_id":"i-ü"}' }
        }
        $script:run.Agent = 'vector'
        $installerProfile = [pscustomobject] @{ agent_url = "$($script:server.BaseUrl)/base//"; enrollment_token = 'enr-tok' }

        $answer = Invoke-Enrollment $installerProfile 'vector_version' '0.60.0'

        $answer.token | Should -BeExactly 'vec_abc-1'
        $answer.instance_id | Should -BeExactly 'i-ü'
        $request = @(Get-LoopbackRequests $script:server)
        $request.Count | Should -Be 1
        $request[0].method | Should -Be 'POST'
        $request[0].path | Should -BeExactly '/base/agent/v1/vector/enroll'
        $request[0].headers.Authorization | Should -BeExactly 'Bearer enr-tok'
        $request[0].headers.Accept | Should -BeExactly 'application/json'
        $request[0].headers.'Content-Type' | Should -BeExactly 'application/json'
        $request[0].headers.PSObject.Properties.Name | Should -Not -Contain 'Expect'
        $expectedBody = '{{"hostname":"{0}","os":"windows","arch":"x86_64","vector_version":"0.60.0"}}' -f [System.Net.Dns]::GetHostName()
        $request[0].body | Should -BeExactly $expectedBody
    }

    It 'fails a refused enrollment with HTTP <Status> as <Class>, exit code <Code>' -TestCases @(
        @{ Status = 401; Reason = 'Unauthorized'; Class = 'ProfileRefused'; Code = 21 }
        @{ Status = 403; Reason = 'Forbidden'; Class = 'ProfileRefused'; Code = 21 }
        @{ Status = 429; Reason = 'Too Many Requests'; Class = 'RetryLater'; Code = 20 }
        @{ Status = 500; Reason = 'Internal Server Error'; Class = 'RetryLater'; Code = 20 }
        @{ Status = 503; Reason = 'Service Unavailable'; Class = 'RetryLater'; Code = 20 }
        @{ Status = 404; Reason = 'Not Found'; Class = 'Failed'; Code = 1 }
        @{ Status = 400; Reason = 'Bad Request'; Class = 'Failed'; Code = 1 }
    ) {
        param($Status, $Reason, $Class, $Code)
        Set-LoopbackRoutes $script:server @{ '/agent/v1/telegraf/enroll' = @{ status = $Status; body = '{"detail":"no"}' } }
        $script:run.Agent = 'telegraf'
        $installerProfile = [pscustomobject] @{ agent_url = $script:server.BaseUrl; enrollment_token = 'enr-tok' }
        $caught = $null
        try {
            Invoke-Enrollment $installerProfile 'telegraf_version' '1.40.2'
        } catch {
            $caught = $_.Exception
        }
        $caught.Message | Should -BeExactly "Response status code does not indicate success: $Status ($Reason)."
        $outcome = Get-FailureClass $caught
        $outcome.Class | Should -BeExactly $Class
        $outcome.ExitCode | Should -Be $Code
    }
    It 'refuses an answer past 1 MiB, however valid, and takes one just within it' {
        # A valid answer padded with spaces, which JSON allows between its tokens.
        $answer = '{"token":"vct_big-1","instance_id":"i-1"}'
        $script:run.Agent = 'telegraf'
        $installerProfile = [pscustomobject] @{ agent_url = $script:server.BaseUrl; enrollment_token = 'enr-tok' }
        Set-LoopbackRoutes $script:server @{ '/agent/v1/telegraf/enroll' = @{ status = 200; body = $answer + (' ' * (1048576 - $answer.Length)) } }
        (Invoke-Enrollment $installerProfile 'telegraf_version' '1.40.2').token | Should -BeExactly 'vct_big-1'
        Set-LoopbackRoutes $script:server @{ '/agent/v1/telegraf/enroll' = @{ status = 200; body = $answer + (' ' * (1048577 - $answer.Length)) } }
        { Invoke-Enrollment $installerProfile 'telegraf_version' '1.40.2' } |
            Should -Throw -ExpectedMessage "The server's answer is larger than the 1 MiB that setup accepts; nothing of it was used."
    }
}

Describe 'An answer past 1 MiB' {
    BeforeAll {
        $script:run.Agent = 'telegraf'
        $script:tooLarge = "The server's answer is larger than the 1 MiB that setup accepts; nothing of it was used."
    }

    It 'fails <Request> with status <Status> when <Case>, without waiting for the rest' -TestCases @(
        # Each server sends part of its answer and then holds the connection without ending it,
        # past the request's time-out: only a client that stops on its own ends in the refusal.
        @{ Request = 'the enrollment'; Status = 200; Case = 'its declared length is too large'; Route = @{ stall = 110000 } }
        @{ Request = 'the enrollment'; Status = 200; Case = 'more than 1 MiB arrives in chunks'; Route = @{ chunked = 1048576 + 200000 } }
        @{ Request = 'the probe'; Status = 503; Case = 'its declared length is too large'; Route = @{ stall = 110000 } }
        @{ Request = 'the probe'; Status = 503; Case = 'more than 1 MiB arrives in chunks'; Route = @{ chunked = 1048576 + 200000 } }
    ) {
        param($Request, $Status, $Case, $Route)
        $Route.status = $Status
        Set-LoopbackRoutes $script:server @{ '/agent/v1/telegraf/enroll' = $Route; '/agent/v1/telegraf/config' = $Route }
        if ($Request -eq 'the enrollment') {
            $installerProfile = [pscustomobject] @{ agent_url = $script:server.BaseUrl; enrollment_token = 'enr-tok' }
            { Invoke-Enrollment $installerProfile 'telegraf_version' '1.40.2' } | Should -Throw -ExpectedMessage $script:tooLarge
        } else {
            { Invoke-ConfigProbe "$($script:server.BaseUrl)/agent/v1/telegraf/config" 'vct_cred' 'Telegraf/1.40.2' 60 } |
                Should -Throw -ExpectedMessage $script:tooLarge
        }
    }

    It 'is never read for a configuration that is ready' {
        Set-LoopbackRoutes $script:server @{ '/agent/v1/telegraf/config' = @{ chunked = 1048576 + 200000 } }
        (Invoke-ConfigProbe "$($script:server.BaseUrl)/agent/v1/telegraf/config" 'vct_cred' 'Telegraf/1.40.2').Status | Should -Be 200
    }
}

Describe 'An answer that is no answer of the server''s' {
    # A proxy's 407 in the server's place, and a redirect that no endpoint sends: neither is
    # taken, the enrollment and the download fail with their line, the probe waits with it.
    BeforeEach {
        $script:run.Agent = 'telegraf'
        $script:lines = [System.Collections.Generic.List[string]]::new()
        Mock Write-ConsoleLine { $script:lines.Add($Line) }
        Remove-Item -LiteralPath $script:server.LogPath -ErrorAction SilentlyContinue
    }

    It 'fails on <Status> with <Line>' -TestCases @(
        @{ Status = 407; Line = 'The proxy refused the connection to 127.0.0.1 with HTTP 407: it did not accept this machine''s account. Allow the computer account through the proxy, or give a proxy that needs no sign-in.' }
        @{ Status = 302; Line = '127.0.0.1 answered with a redirect (HTTP 302), which setup does not follow. Check the server address in the installer.' }
    ) {
        param($Status, $Line)
        $route = @{ status = $Status; body = 'elsewhere'; location = "$($script:server.BaseUrl)/moved" }
        Set-LoopbackRoutes $script:server @{ '/agent/v1/telegraf/enroll' = $route; '/agent/v1/telegraf/config' = $route; '/moved' = @{ status = 200; body = '{"token":"vct_x","instance_id":"i"}' } }
        $installerProfile = [pscustomobject] @{ agent_url = $script:server.BaseUrl; enrollment_token = 'enr-tok' }

        { Invoke-Enrollment $installerProfile 'telegraf_version' '1.40.2' } | Should -Throw -ExpectedMessage $Line
        $answer = Invoke-ConfigProbe "$($script:server.BaseUrl)/agent/v1/telegraf/config" 'vct_cred' 'Telegraf/1.40.2'

        $answer.Status | Should -Be 0
        $answer.Body | Should -BeNullOrEmpty
        $script:lines | Should -Be @($Line)
        @(Get-LoopbackRequests $script:server | ForEach-Object { $_.path }) | Should -Not -Contain '/moved'
    }

    It 'fails a download on a proxy''s 407 with the proxy''s line and leaves no file' {
        Set-LoopbackRoutes $script:server @{ '/payload.zip' = @{ status = 407; body = 'sign in' } }
        $target = Join-Path $TestDrive 'payload.zip'
        { Save-Download "$($script:server.BaseUrl)/payload.zip" $target 1024 } | Should -Throw -ExpectedMessage 'The proxy refused the connection to 127.0.0.1 with HTTP 407: *'
        Test-Path -LiteralPath $target | Should -BeFalse
    }

    It 'follows a mirror''s redirect for a download' {
        [System.IO.File]::WriteAllText((Join-Path $script:serverRoot 'mirror.zip'), 'archive bytes')
        Set-LoopbackRoutes $script:server @{ '/payload.zip' = @{ status = 302; location = "$($script:server.BaseUrl)/mirror.zip" } }
        $target = Join-Path $TestDrive 'redirected.zip'
        Save-Download "$($script:server.BaseUrl)/payload.zip" $target 1024
        [System.IO.File]::ReadAllText($target) | Should -BeExactly 'archive bytes'
    }
}

Describe 'Invoke-ConfigProbe' {
    BeforeEach {
        Remove-Item -LiteralPath $script:server.LogPath -ErrorAction SilentlyContinue
    }

    It 'reports status <Expected> for an answer <Status>' -TestCases @(
        @{ Status = 200; Body = 'config'; Expected = 200; ExpectedBody = $null }
        @{ Status = 204; Body = ''; Expected = 0; ExpectedBody = $null }
        @{ Status = 401; Body = ''; Expected = 401; ExpectedBody = '' }
        @{ Status = 403; Body = 'pending approval'; Expected = 403; ExpectedBody = 'pending approval' }
        @{ Status = 503; Body = '{"code":"config.render_error","detail":"line 3"}'; Expected = 503; ExpectedBody = '{"code":"config.render_error","detail":"line 3"}' }
    ) {
        # PowerShell 7 hands on a JSON body re-indented; what the caller relies on is its content.
        param($Status, $Body, $Expected, $ExpectedBody)
        Set-LoopbackRoutes $script:server @{ '/agent/v1/vector/config' = @{ status = $Status; body = $Body } }

        $answer = Invoke-ConfigProbe "$($script:server.BaseUrl)/agent/v1/vector/config" 'vec_cred' 'Vector/0.60.0 (x86_64-pc-windows-msvc)'

        $answer.Status | Should -Be $Expected
        if ($null -eq $ExpectedBody) {
            $answer.Body | Should -BeNullOrEmpty
        } else {
            $body = [string] $answer.Body
            if ($ExpectedBody.StartsWith('{')) {
                $body = ConvertTo-Json -InputObject (ConvertFrom-Json -InputObject $body) -Compress
            }
            $body | Should -BeExactly $ExpectedBody
        }
        $request = @(Get-LoopbackRequests $script:server)[0]
        $request.method | Should -Be 'GET'
        $request.headers.Authorization | Should -BeExactly 'Bearer vec_cred'
        $request.headers.'User-Agent' | Should -BeExactly 'Vector/0.60.0 (x86_64-pc-windows-msvc)'
    }

    It 'reports status 0 without a body when nothing answers' {
        $listener = [System.Net.Sockets.TcpListener]::new([System.Net.IPAddress]::Loopback, 0)
        $listener.Start()
        $port = $listener.LocalEndpoint.Port
        $listener.Stop()
        $answer = Invoke-ConfigProbe "http://127.0.0.1:$port/agent/v1/telegraf/config" 'tok' 'Telegraf/1.40.2'
        $answer.Status | Should -Be 0
        $answer.Body | Should -BeNullOrEmpty
    }
}

Describe 'The line that ends a failed request' {
    BeforeAll {
        $script:adviceLine = "The connection to vc.example could not be secured. This machine must trust the server's certificate: its issuer must be in the machine's Trusted Root Certification Authorities store, its name must match vc.example, and it must not have expired."

        # The proxy's answer to a refused tunnel, as .NET Framework hangs it on its WebException.
        class ProxyAnswer : System.Net.WebResponse {
            [System.Net.HttpStatusCode] $StatusCode
            ProxyAnswer([int] $Status) { $this.StatusCode = $Status }
        }

        # The exceptions of a failed send as each runtime builds them. Windows PowerShell:
        # HttpClient's one outer message with a WebException inside. PowerShell 7: an
        # HttpRequestException with its error code over the socket's exception.
        $script:sendFailed = 'An error occurred while sending the request.'
        function New-Ps51Failure([string] $Status, $Inner = $null, $Response = $null) {
            $web = [System.Net.WebException]::new('(any language)', $Inner, [System.Net.WebExceptionStatus] $Status, $Response)
            return [System.Net.Http.HttpRequestException]::new($script:sendFailed, $web)
        }
        function New-Ps7Failure([string] $RequestError, $Inner = $null, $Status = $null) {
            return [System.Net.Http.HttpRequestException]::new([System.Net.Http.HttpRequestError] $RequestError, '(any language)', $Inner, $Status)
        }
        function New-SocketFailure([int] $Code) {
            return [System.Net.Sockets.SocketException]::new($Code)
        }
    }

    BeforeEach {
        $script:run.Secrets.Clear()
        $script:lines = [System.Collections.Generic.List[string]]::new()
        Mock Write-ConsoleLine { $script:lines.Add($Line) }
        $script:run.Agent = 'telegraf'
        $script:run.Proxy = [pscustomobject] @{ Url = 'http://proxy.example:3128'; Bypass = [string[]] @(); Source = 'option' }
    }

    AfterEach {
        $script:run.Proxy = $null
    }

    It '<Runtime> <Shape>: <Cause>' -TestCases @(
        @{ Runtime = '5.1'; Shape = 'name resolution'; Cause = 'NameNotResolved'; Build = { New-Ps51Failure 'NameResolutionFailure' } }
        @{ Runtime = '5.1'; Shape = 'refused connect'; Cause = 'ConnectionRefused'; Build = { New-Ps51Failure 'ConnectFailure' (New-SocketFailure 10061) } }
        @{ Runtime = '5.1'; Shape = 'connect failure alone'; Cause = 'ConnectionRefused'; Build = { New-Ps51Failure 'ConnectFailure' } }
        @{ Runtime = '5.1'; Shape = 'connect timed out'; Cause = 'Unreachable'; Build = { New-Ps51Failure 'ConnectFailure' (New-SocketFailure 10060) } }
        @{ Runtime = '5.1'; Shape = 'no route'; Cause = 'Unreachable'; Build = { New-Ps51Failure 'ConnectFailure' (New-SocketFailure 10065) } }
        @{ Runtime = '5.1'; Shape = 'reset while receiving'; Cause = 'ConnectionReset'; Build = { New-Ps51Failure 'ReceiveFailure' ([System.IO.IOException]::new('(any language)', (New-SocketFailure 10054))) } }
        @{ Runtime = '5.1'; Shape = 'connection closed'; Cause = 'ConnectionReset'; Build = { New-Ps51Failure 'ConnectionClosed' } }
        @{ Runtime = '5.1'; Shape = 'untrusted certificate'; Cause = 'CertificateRefused'; Build = { New-Ps51Failure 'TrustFailure' ([System.Security.Authentication.AuthenticationException]::new('(any language)')) } }
        @{ Runtime = '5.1'; Shape = 'secure channel'; Cause = 'CertificateRefused'; Build = { New-Ps51Failure 'SecureChannelFailure' } }
        @{ Runtime = '5.1'; Shape = 'request time-out'; Cause = 'TimedOut'; Build = { New-Ps51Failure 'Timeout' } }
        @{ Runtime = '5.1'; Shape = 'HttpClient time-out'; Cause = 'TimedOut'; Build = { [System.Threading.Tasks.TaskCanceledException]::new('A task was canceled.') } }
        @{ Runtime = '5.1'; Shape = 'proxy name'; Cause = 'ProxyNameNotResolved'; Build = { New-Ps51Failure 'ProxyNameResolutionFailure' } }
        @{ Runtime = '5.1'; Shape = 'tunnel refused 403'; Cause = 'ProxyRefused'; Build = { New-Ps51Failure 'ProtocolError' $null ([ProxyAnswer]::new(403)) } }
        @{ Runtime = '5.1'; Shape = 'tunnel refused 407'; Cause = 'ProxyRefused'; Build = { New-Ps51Failure 'ProtocolError' $null ([ProxyAnswer]::new(407)) } }
        @{ Runtime = '5.1'; Shape = 'anything else'; Cause = 'Other'; Build = { New-Ps51Failure 'UnknownError' ([System.IO.IOException]::new('The innermost words.')) } }
        @{ Runtime = '7'; Shape = 'name resolution'; Cause = 'NameNotResolved'; Build = { New-Ps7Failure 'NameResolutionError' (New-SocketFailure 11001) } }
        @{ Runtime = '7'; Shape = 'refused connect'; Cause = 'ConnectionRefused'; Build = { New-Ps7Failure 'ConnectionError' (New-SocketFailure 10061) } }
        @{ Runtime = '7'; Shape = 'connect timed out'; Cause = 'Unreachable'; Build = { New-Ps7Failure 'ConnectionError' (New-SocketFailure 10060) } }
        @{ Runtime = '7'; Shape = 'answer cut off'; Cause = 'ConnectionReset'; Build = { New-Ps7Failure 'ResponseEnded' } }
        @{ Runtime = '7'; Shape = 'reset'; Cause = 'ConnectionReset'; Build = { New-Ps7Failure 'Unknown' ([System.IO.IOException]::new('(any language)', (New-SocketFailure 10054))) } }
        @{ Runtime = '7'; Shape = 'untrusted certificate'; Cause = 'CertificateRefused'; Build = { New-Ps7Failure 'SecureConnectionError' ([System.Security.Authentication.AuthenticationException]::new('(any language)')) } }
        @{ Runtime = '7'; Shape = 'certificate, no error code'; Cause = 'CertificateRefused'; Build = { [System.Net.Http.HttpRequestException]::new('(any language)', [System.Security.Authentication.AuthenticationException]::new('(any language)')) } }
        @{ Runtime = '7'; Shape = 'tunnel refused 502'; Cause = 'ProxyRefused'; Build = { New-Ps7Failure 'ProxyTunnelError' $null ([System.Net.HttpStatusCode] 502) } }
        @{ Runtime = '7'; Shape = 'tunnel refused, no status'; Cause = 'ProxyRefused'; Build = { New-Ps7Failure 'ProxyTunnelError' } }
        @{ Runtime = '7'; Shape = 'HttpClient time-out'; Cause = 'TimedOut'; Build = { [System.Threading.Tasks.TaskCanceledException]::new('(any language)', [System.TimeoutException]::new()) } }
    ) {
        param($Shape, $Cause, $Build)
        $failure = & $Build
        $expected = @{
            NameNotResolved = 'The name vc.example could not be resolved. Check the server address and this machine''s DNS settings.'
            ConnectionRefused = 'vc.example refused the connection. Check that the server listens at that address and port and that no firewall rejects the connection.'
            ConnectionReset = 'The connection to vc.example was cut before the answer was complete. A firewall or proxy on the way may be ending it.'
            Unreachable = 'vc.example could not be reached: the network has no route to it or it did not answer the connection attempt. Check the network and firewalls between this machine and the server.'
            TimedOut = 'vc.example did not answer within 60 seconds.'
            CertificateRefused = $script:adviceLine
            ProxyNameNotResolved = 'The name of the proxy http://proxy.example:3128 could not be resolved, so vc.example could not be reached through it.'
            ProxyRefused = 'The proxy http://proxy.example:3128 refused the connection to vc.example with HTTP {0}.' -f (Get-ProxyRefusalStatus $failure)
            Other = 'The request to vc.example failed: The innermost words.'
        }[$Cause]
        if ($Shape -like '*407') {
            $expected = 'The proxy http://proxy.example:3128 refused the connection to vc.example with HTTP 407: it did not accept this machine''s account. Allow the computer account through the proxy, or give a proxy that needs no sign-in.'
        }
        if ($Shape -eq 'tunnel refused, no status') {
            $expected = 'The proxy http://proxy.example:3128 refused the connection to vc.example.'
        }
        Mock Invoke-ServerRequest { throw $failure }
        $installerProfile = [pscustomobject] @{ agent_url = 'https://vc.example:8443/'; enrollment_token = 'enr-Secret-1' }

        $caught = $null
        try {
            Invoke-Enrollment $installerProfile 'telegraf_version' '1.40.2'
        } catch {
            $caught = $_.Exception
        }

        $caught.Message | Should -BeExactly $expected
        $caught.Data['VellumcrestCause'] | Should -BeExactly $Cause
        # The exit code a deployment tool acts on: try again later, deploy the CA, or look.
        $class = @{ CertificateRefused = 'CertificateNotTrusted'; Other = 'Failed' }[$Cause]
        if ($null -eq $class) {
            $class = 'RetryLater'
        }
        (Get-FailureClass $caught).Class | Should -BeExactly $class
        (Get-FailureClass $caught).ExitCode | Should -Be @{ RetryLater = 20; CertificateNotTrusted = 22; Failed = 1 }[$class]
        # Untouched, as the runtime raised it, the same failure falls in the same class.
        (Get-FailureClass $failure).Class | Should -BeExactly $class
        $script:lines | Should -Be @()

        # The probe waits for the next minute with the same line.
        $answer = Invoke-ConfigProbe 'https://vc.example/agent/v1/telegraf/config' 'vct_cred' 'Telegraf/1.40.2'
        $answer.Status | Should -Be 0
        $script:lines | Should -Be @($expected.Replace('60 seconds', '20 seconds'))
    }

    It 'reads the status of a proxy''s refusal from <Case>' -TestCases @(
        @{ Case = 'the proxy''s answer on .NET Framework'; Build = { New-Ps51Failure 'ProtocolError' $null ([ProxyAnswer]::new(502)) }; Expected = 502 }
        @{ Case = 'the status of .NET''s tunnel error'; Build = { New-Ps7Failure 'ProxyTunnelError' $null ([System.Net.HttpStatusCode] 403) }; Expected = 403 }
        @{ Case = 'a ProtocolError without an answer'; Build = { New-Ps51Failure 'ProtocolError' }; Expected = 0 }
        @{ Case = 'another failure'; Build = { New-Ps51Failure 'ConnectFailure' }; Expected = 0 }
    ) {
        param($Build, $Expected)
        Get-ProxyRefusalStatus (& $Build) | Should -Be $Expected
    }

    It 'passes on a failure that is not the network''s as it is' {
        $failure = [System.Management.Automation.RuntimeException]::new('The server''s answer is larger than the 1 MiB that setup accepts; nothing of it was used.')
        Mock Invoke-ServerRequest { throw $failure }
        $installerProfile = [pscustomobject] @{ agent_url = 'https://vc.example/'; enrollment_token = 'enr-Secret-1' }
        { Invoke-Enrollment $installerProfile 'telegraf_version' '1.40.2' } | Should -Throw -ExpectedMessage $failure.Message
    }

    It 'names the host and the ten minutes when a download''s answer does not come' {
        Mock Wait-Task { throw [System.Threading.Tasks.TaskCanceledException]::new('A task was canceled.') }
        { Save-Download 'https://mirror.example/payloads/telegraf.zip' (Join-Path $TestDrive 'never-written.zip') 1024 } |
            Should -Throw -ExpectedMessage 'mirror.example did not answer within ten minutes.'
    }

    It 'refuses a real server with a certificate this machine does not trust, before any request' {
        # PowerShell 7's own exception, from a handshake with a self-signed certificate.
        $root = New-TestDirectory
        $pem = Join-Path $root 'server.pem'
        $openssl = & openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 -subj '/CN=localhost' -addext 'subjectAltName=DNS:localhost' -keyout $pem -out (Join-Path $root 'cert.pem') 2>&1
        $LASTEXITCODE | Should -Be 0 -Because ($openssl -join "`n")
        [System.IO.File]::AppendAllText($pem, [System.IO.File]::ReadAllText((Join-Path $root 'cert.pem')))
        $tlsServer = Start-LoopbackServer $root $pem
        try {
            Set-LoopbackRoutes $tlsServer @{ '/agent/v1/telegraf/enroll' = @{ status = 200; body = '{"token":"vct_x","instance_id":"i"}' } }
            $base = 'https://localhost:{0}' -f $tlsServer.Port
            $installerProfile = [pscustomobject] @{ agent_url = $base; enrollment_token = 'enr-Secret-1' }
            $advice = $script:adviceLine.Replace('vc.example', 'localhost')

            { Invoke-Enrollment $installerProfile 'telegraf_version' '1.40.2' } | Should -Throw -ExpectedMessage $advice
            (Invoke-ConfigProbe "$base/agent/v1/telegraf/config" 'vct_cred' 'Telegraf/1.40.2').Status | Should -Be 0

            $script:lines | Should -Be @($advice)
            Get-LoopbackRequests $tlsServer | Should -BeNullOrEmpty
        } finally {
            Stop-LoopbackServer $tlsServer
            Remove-Item -LiteralPath $root -Recurse -Force
        }
    }

    It 'names the host as the address gives it: <Url>' -TestCases @(
        @{ Url = 'https://LOCALHOST:44300/agent/v1/telegraf/config'; HostName = 'localhost' }
        @{ Url = 'https://[::1]:8443/x'; HostName = '[::1]' }
        @{ Url = 'not a url'; HostName = 'the server' }
    ) {
        param($Url, $HostName)
        Get-ConnectionHostName $Url | Should -BeExactly $HostName
    }
}

Describe 'the secure-connection settings' {
    It 'turns <Current> into <Expected>' -TestCases @(
        # Windows' own choice stays Windows' choice, TLS 1.3 included.
        @{ Current = 'SystemDefault'; Expected = 'SystemDefault' }
        @{ Current = 'Ssl3, Tls'; Expected = 'Ssl3, Tls, Tls12' }
        @{ Current = 'Tls, Tls11'; Expected = 'Tls, Tls11, Tls12' }
        @{ Current = 'Tls12'; Expected = 'Tls12' }
        @{ Current = 'Tls13'; Expected = 'Tls12, Tls13' }
    ) {
        param($Current, $Expected)
        Get-SecurityProtocolSetting ([System.Net.SecurityProtocolType] $Current) |
            Should -Be ([System.Net.SecurityProtocolType] $Expected)
    }

    It 'leaves the protocols to Windows and sends request bodies without waiting for a go-ahead' {
        $savedProtocol = [System.Net.ServicePointManager]::SecurityProtocol
        $savedExpect = [System.Net.ServicePointManager]::Expect100Continue
        try {
            [System.Net.ServicePointManager]::SecurityProtocol = [System.Net.SecurityProtocolType]::SystemDefault
            [System.Net.ServicePointManager]::Expect100Continue = $true
            Set-SecureConnectionDefaults
            [System.Net.ServicePointManager]::SecurityProtocol | Should -Be ([System.Net.SecurityProtocolType]::SystemDefault)
            [System.Net.ServicePointManager]::Expect100Continue | Should -BeFalse
        } finally {
            [System.Net.ServicePointManager]::SecurityProtocol = $savedProtocol
            [System.Net.ServicePointManager]::Expect100Continue = $savedExpect
        }
    }
}
