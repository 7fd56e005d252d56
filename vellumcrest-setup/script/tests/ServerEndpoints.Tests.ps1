BeforeAll {
    . (Join-Path $PSScriptRoot 'support' 'InstallScriptTestSupport.ps1')
    . (Get-InstallScriptFunctions (Get-FilledInstallScript))
    $script:Secrets = [System.Collections.Generic.List[string]]::new()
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
        $script:agent = 'vector'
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

    It 'fails with the web client message when the server refuses' {
        Set-LoopbackRoutes $script:server @{ '/agent/v1/telegraf/enroll' = @{ status = 401; body = '{"detail":"no"}' } }
        $script:agent = 'telegraf'
        $installerProfile = [pscustomobject] @{ agent_url = $script:server.BaseUrl; enrollment_token = 'enr-tok' }
        { Invoke-Enrollment $installerProfile 'telegraf_version' '1.40.2' } | Should -Throw -ExpectedMessage '*401*'
    }
    It 'refuses an answer past 1 MiB, however valid, and takes one just within it' {
        # A valid answer padded with spaces, which JSON allows between its tokens.
        $answer = '{"token":"vct_big-1","instance_id":"i-1"}'
        $script:agent = 'telegraf'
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
        $script:agent = 'telegraf'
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

Describe 'A proxy''s refusal handed on as an answer' {
    # As .NET Framework hands on a proxy's 407 for the tunnel: the proxy's line, and no answer
    # from the server.
    BeforeEach {
        $script:agent = 'telegraf'
        $script:setupProxy = 'http://proxy.example:3128'
        $script:lines = [System.Collections.Generic.List[string]]::new()
        Mock Write-ConsoleLine { $script:lines.Add($Line) }
        Set-LoopbackRoutes $script:server @{
            '/agent/v1/telegraf/enroll' = @{ status = 407; body = 'sign in' }
            '/agent/v1/telegraf/config' = @{ status = 407; body = 'sign in' }
            '/payload.zip' = @{ status = 407; body = 'sign in' }
        }
    }

    AfterEach {
        Remove-Variable -Name setupProxy -Scope Script
    }

    It 'fails the enrollment and makes the probe an answer without status' {
        $installerProfile = [pscustomobject] @{ agent_url = $script:server.BaseUrl; enrollment_token = 'enr-tok' }
        { Invoke-Enrollment $installerProfile 'telegraf_version' '1.40.2' } | Should -Throw -ExpectedMessage '*407*'
        $answer = Invoke-ConfigProbe "$($script:server.BaseUrl)/agent/v1/telegraf/config" 'vct_cred' 'Telegraf/1.40.2'
        $answer.Status | Should -Be 0
        $answer.Body | Should -BeNullOrEmpty
        $line = 'The proxy http://proxy.example:3128 refused the connection to 127.0.0.1 with HTTP 407: it did not accept this machine''s account. Allow the computer account through the proxy, or give a proxy that needs no sign-in.'
        $script:lines | Should -Be @($line, $line)
    }

    It 'fails a download with the proxy''s line' {
        $target = Join-Path $TestDrive 'payload.zip'
        { Save-Download "$($script:server.BaseUrl)/payload.zip" $target 1024 } | Should -Throw -ExpectedMessage '*407*'
        $script:lines | Should -Be @('The proxy http://proxy.example:3128 refused the connection to 127.0.0.1 with HTTP 407: it did not accept this machine''s account. Allow the computer account through the proxy, or give a proxy that needs no sign-in.')
        Test-Path -LiteralPath $target | Should -BeFalse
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

Describe 'A refused server certificate' {
    BeforeAll {
        $script:adviceLine = "The connection to vc.example could not be secured. This machine must trust the server's certificate: its issuer must be in the machine's Trusted Root Certification Authorities store, its name must match vc.example, and it must not have expired."

        # The exceptions a failed request raises, built as each PowerShell raises them.
        function New-RequestFailure([string] $Shape) {
            $handshake = [System.ComponentModel.Win32Exception]::new(-2146893054, 'The message received was unexpected or badly formatted.')
            switch -Exact ($Shape) {
                'ps51-trust' {
                    return [System.Net.WebException]::new('The underlying connection was closed: Could not establish trust relationship for the SSL/TLS secure channel.', $null, [System.Net.WebExceptionStatus]::TrustFailure, $null)
                }
                'ps51-channel' {
                    return [System.Net.WebException]::new('The request was aborted: Could not create SSL/TLS secure channel.', $null, [System.Net.WebExceptionStatus]::SecureChannelFailure, $null)
                }
                'ps7-error-code' {
                    return [System.Net.Http.HttpRequestException]::new([System.Net.Http.HttpRequestError]::SecureConnectionError, 'The SSL connection could not be established, see inner exception.', $handshake, $null)
                }
                'ps7-inner-authentication' {
                    $inner = [System.Security.Authentication.AuthenticationException]::new('Authentication failed, see inner exception.', $handshake)
                    return [System.Net.Http.HttpRequestException]::new('The SSL connection could not be established, see inner exception.', $inner)
                }
                'ps51-connect' {
                    return [System.Net.WebException]::new('Unable to connect to the remote server', $null, [System.Net.WebExceptionStatus]::ConnectFailure, $null)
                }
                'ps7-connect' {
                    $refused = [System.Net.Sockets.SocketException]::new(10061)
                    return [System.Net.Http.HttpRequestException]::new([System.Net.Http.HttpRequestError]::ConnectionError, 'No connection could be made because the target machine actively refused it.', $refused, $null)
                }
            }
            throw "unknown shape $Shape"
        }
    }

    BeforeEach {
        $script:Secrets = [System.Collections.Generic.List[string]]::new()
        $script:lines = [System.Collections.Generic.List[string]]::new()
        Mock Write-ConsoleLine { $script:lines.Add($Line) }
        $script:agent = 'telegraf'
    }

    It 'enrollment keeps the platform message and adds the advice for <Shape>: <Advice>' -TestCases @(
        @{ Shape = 'ps51-trust'; Advice = $true }
        @{ Shape = 'ps51-channel'; Advice = $true }
        @{ Shape = 'ps7-error-code'; Advice = $true }
        @{ Shape = 'ps7-inner-authentication'; Advice = $true }
        @{ Shape = 'ps51-connect'; Advice = $false }
        @{ Shape = 'ps7-connect'; Advice = $false }
    ) {
        param($Shape, $Advice)
        $failure = New-RequestFailure $Shape
        Mock Invoke-ServerRequest { throw $failure }
        $installerProfile = [pscustomobject] @{ agent_url = 'https://vc.example:8443/'; enrollment_token = 'enr-Secret-1' }

        { Invoke-Enrollment $installerProfile 'telegraf_version' '1.40.2' } | Should -Throw -ExpectedMessage $failure.Message

        $expected = @()
        if ($Advice) {
            $expected = @($script:adviceLine)
        }
        $script:lines | Should -Be $expected
    }

    It 'makes the configuration probe an answer without status, with the advice' {
        $failure = New-RequestFailure 'ps7-inner-authentication'
        Mock Invoke-ServerRequest { throw $failure }

        $answer = Invoke-ConfigProbe 'https://vc.example/agent/v1/telegraf/config' 'vct_cred' 'Telegraf/1.40.2'

        $answer.Status | Should -Be 0
        $answer.Body | Should -BeNullOrEmpty
        $script:lines | Should -Be @($script:adviceLine)
    }

    It 'fails a download with the platform message and the advice' {
        $failure = New-RequestFailure 'ps51-trust'
        Mock Wait-Task { throw $failure }

        { Save-Download 'https://vc.example/payloads/telegraf.zip' (Join-Path ([System.IO.Path]::GetTempPath()) 'vc-never-written.zip') 1024 } |
            Should -Throw -ExpectedMessage $failure.Message

        $script:lines | Should -Be @($script:adviceLine)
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

            { Invoke-Enrollment $installerProfile 'telegraf_version' '1.40.2' } | Should -Throw
            (Invoke-ConfigProbe "$base/agent/v1/telegraf/config" 'vct_cred' 'Telegraf/1.40.2').Status | Should -Be 0

            $script:lines | Should -Be @($script:adviceLine.Replace('vc.example', 'localhost'), $script:adviceLine.Replace('vc.example', 'localhost'))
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
        Write-SecureConnectionAdvice ([System.Management.Automation.ErrorRecord]::new((New-RequestFailure 'ps7-error-code'), 'x', 'ConnectionError', $null)) $Url
        $script:lines | Should -Be @($script:adviceLine.Replace('vc.example', $HostName))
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
