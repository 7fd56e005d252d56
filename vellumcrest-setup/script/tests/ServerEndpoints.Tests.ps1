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
        $expectedBody = '{{"hostname":"{0}","os":"windows","arch":"x86_64","vector_version":"0.60.0"}}' -f [System.Net.Dns]::GetHostName()
        $request[0].body | Should -BeExactly $expectedBody
    }

    It 'fails with the web client message when the server refuses' {
        Set-LoopbackRoutes $script:server @{ '/agent/v1/telegraf/enroll' = @{ status = 401; body = '{"detail":"no"}' } }
        $script:agent = 'telegraf'
        $installerProfile = [pscustomobject] @{ agent_url = $script:server.BaseUrl; enrollment_token = 'enr-tok' }
        { Invoke-Enrollment $installerProfile 'telegraf_version' '1.40.2' } | Should -Throw -ExpectedMessage '*401*'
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
