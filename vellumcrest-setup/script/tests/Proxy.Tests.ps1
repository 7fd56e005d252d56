BeforeAll {
    . (Join-Path $PSScriptRoot 'support' 'InstallScriptTestSupport.ps1')
    . (Get-InstallScriptFunctions (Get-FilledInstallScript))
    $script:Secrets = [System.Collections.Generic.List[string]]::new()

    function New-WinHttpSettings([string] $List, [int] $Flags = 3) {
        # The stored form: version, counter, flags, then the proxy list and an empty bypass list.
        $text = [System.Text.Encoding]::ASCII.GetBytes($List)
        $bytes = [System.Collections.Generic.List[byte]]::new()
        foreach ($number in 0x28, 7, $Flags, $text.Length) {
            $bytes.AddRange([System.BitConverter]::GetBytes([int] $number))
        }
        $bytes.AddRange($text)
        $bytes.AddRange([System.BitConverter]::GetBytes([int] 0))
        return , $bytes.ToArray()
    }

    function Start-ConnectProxy([string] $Root, [string[]] $Arguments) {
        $startInfo = [System.Diagnostics.ProcessStartInfo]::new('python3')
        foreach ($argument in @('-u', (Join-Path $PSScriptRoot 'support' 'connect-proxy.py'), (Join-Path $Root 'proxy.log')) + $Arguments) {
            $startInfo.ArgumentList.Add($argument)
        }
        $startInfo.RedirectStandardOutput = $true
        $startInfo.UseShellExecute = $false
        $process = [System.Diagnostics.Process]::Start($startInfo)
        $port = [int] $process.StandardOutput.ReadLine()
        return [pscustomobject] @{ Process = $process; Url = "http://127.0.0.1:$port"; LogPath = (Join-Path $Root 'proxy.log') }
    }

    function Get-ProxyRequests($Proxy) {
        if (-not (Test-Path -LiteralPath $Proxy.LogPath)) {
            return @()
        }
        return @(Get-Content -LiteralPath $Proxy.LogPath | ForEach-Object { $_ | ConvertFrom-Json })
    }
}

Describe 'Where the proxy comes from' {
    BeforeEach {
        . $script:UseFakeFileSecurity
        $script:dataDir = New-TestDirectory
        $script:lines = [System.Collections.Generic.List[string]]::new()
        Mock Write-Log { $script:lines.Add($Text) }
        Mock Set-ProcessProxy { $script:processProxy = $Url }
        $script:machineSettings = $null
        Mock Get-WinHttpSettingsValue { return , $script:machineSettings }
    }

    AfterEach {
        Remove-Item -LiteralPath $script:dataDir -Recurse -Force
        Remove-Variable -Name setupProxy -Scope Script -ErrorAction Ignore
    }

    It '<Case>' -TestCases @(
        @{ Case = 'the option wins over the saved and the machine proxy'; Option = 'http://given:3128'; Saved = 'http://saved:1'; Machine = 'winhttp:2'; Expected = 'http://given:3128'; Line = 'Connecting through the proxy http://given:3128 (given with --proxy).' }
        @{ Case = 'none connects directly whatever is saved or set'; Option = 'none'; Saved = 'http://saved:1'; Machine = 'winhttp:2'; Expected = $null; Line = 'Connecting directly (--proxy none).' }
        @{ Case = 'without the option the saved proxy wins over the machine'; Option = $null; Saved = 'http://saved:1'; Machine = 'winhttp:2'; Expected = 'http://saved:1'; Line = 'Connecting through the proxy http://saved:1 (saved by the install).' }
        @{ Case = 'then the machine''s WinHTTP proxy'; Option = $null; Saved = $null; Machine = 'winhttp:2'; Expected = 'http://winhttp:2'; Line = 'Connecting through the proxy http://winhttp:2 (the machine''s WinHTTP proxy).' }
        @{ Case = 'then directly, without a word'; Option = $null; Saved = $null; Machine = $null; Expected = $null; Line = $null }
    ) {
        param($Option, $Saved, $Machine, $Expected, $Line)
        if ($null -ne $Saved) {
            Save-Proxy $Saved
        }
        if ($null -ne $Machine) {
            $script:machineSettings = New-WinHttpSettings $Machine
        }
        $request = [pscustomobject] @{ action = 'activate'; agent = 'vector' }
        if ($null -ne $Option) {
            $request | Add-Member -NotePropertyName proxy -NotePropertyValue $Option
        }

        Use-SetupProxy $request 'activate'

        Get-SetupProxy | Should -Be $Expected
        $script:processProxy | Should -Be $Expected
        $script:lines | Should -Be @($Line | Where-Object { $null -ne $_ })
    }

    It 'keeps what an install was given for the runs without --proxy, and none forgets it' {
        $installWith = { param($Proxy) [pscustomobject] @{ action = 'install'; agent = 'vector'; proxy = $Proxy } }

        Use-SetupProxy (& $installWith 'http://given:3128') 'install'
        Read-SavedProxy | Should -BeExactly 'http://given:3128'
        (Get-Content -LiteralPath (Get-SavedProxyPath) -Raw) | Should -BeExactly '{"url":"http://given:3128"}'

        # An activation, a removal and a repair without --proxy use it and change nothing.
        Use-SetupProxy ([pscustomobject] @{ action = 'install'; agent = 'vector' }) 'install'
        Get-SetupProxy | Should -BeExactly 'http://given:3128'
        Read-SavedProxy | Should -BeExactly 'http://given:3128'

        Use-SetupProxy (& $installWith 'none') 'install'
        Read-SavedProxy | Should -BeNullOrEmpty
        Test-Path -LiteralPath (Get-SavedProxyPath) | Should -BeFalse
    }

    It 'refuses a malformed proxy, in the request or saved' {
        { Resolve-SetupProxy ([pscustomobject] @{ proxy = 'http://u:p@proxy:1' }) } | Should -Throw -ExpectedMessage 'The proxy of the request is malformed.'
        { Resolve-SetupProxy ([pscustomobject] @{ proxy = 'None' }) } | Should -Throw -ExpectedMessage 'The proxy of the request is malformed.'
        [System.IO.File]::WriteAllText((Get-SavedProxyPath), '{"url":"http://proxy:1/path"}')
        { Resolve-SetupProxy ([pscustomobject] @{}) } | Should -Throw -ExpectedMessage 'The saved proxy setting is malformed. Run the installer again with --proxy.'
    }
}

Describe 'The machine''s WinHTTP proxy' {
    It 'reads <List> as <Expected>' -TestCases @(
        @{ List = 'proxy.corp:8080'; Flags = 3; Expected = 'http://proxy.corp:8080' }
        @{ List = 'proxy.corp'; Flags = 3; Expected = 'http://proxy.corp:80' }
        @{ List = 'http://proxy.corp:3128/'; Flags = 3; Expected = 'http://proxy.corp:3128' }
        @{ List = 'http=plain:80;https=secure:443'; Flags = 3; Expected = 'http://secure:443' }
        @{ List = 'ftp=f:21 other:8080'; Flags = 3; Expected = 'http://other:8080' }
        @{ List = 'http=plain:80'; Flags = 3; Expected = $null }
        @{ List = '[fd00::1]:3128'; Flags = 3; Expected = 'http://[fd00::1]:3128' }
        @{ List = 'proxy.corp:8080'; Flags = 1; Expected = $null }
        @{ List = 'a"b:1;host:8080'; Flags = 3; Expected = 'http://host:8080' }
        @{ List = 'a"b:1'; Flags = 3; Expected = $null }
    ) {
        param($List, $Flags, $Expected)
        ConvertFrom-WinHttpSettings (New-WinHttpSettings $List $Flags) | Should -Be $Expected
    }

    It 'takes a missing, short or inconsistent value for no proxy' {
        ConvertFrom-WinHttpSettings $null | Should -BeNullOrEmpty
        ConvertFrom-WinHttpSettings ([byte[]] @(0x28, 0, 0, 0, 1, 0, 0, 0, 3, 0, 0, 0)) | Should -BeNullOrEmpty
        $long = New-WinHttpSettings 'proxy.corp:8080'
        $long[12] = 200
        ConvertFrom-WinHttpSettings $long | Should -BeNullOrEmpty
    }
}

Describe 'Requests through a loopback CONNECT proxy' {
    BeforeAll {
        # A CA of the test's own and a server certificate for a name that only the proxy knows;
        # the run that trusts the CA is a PowerShell of its own, whose OpenSSL reads SSL_CERT_FILE.
        $script:proxyRoot = New-TestDirectory
        $ca = Join-Path $script:proxyRoot 'ca'
        $serverKey = Join-Path $script:proxyRoot 'server'
        $ext = Join-Path $script:proxyRoot 'ext'
        [System.IO.File]::WriteAllText($ext, "subjectAltName=DNS:vc.proxy-only.test`n")
        foreach ($command in @(
            @('req', '-x509', '-newkey', 'ec', '-pkeyopt', 'ec_paramgen_curve:prime256v1', '-nodes', '-days', '2', '-subj', '/CN=Proxy Test CA', '-addext', 'basicConstraints=critical,CA:TRUE', '-addext', 'keyUsage=critical,keyCertSign', '-keyout', "$ca.key", '-out', "$ca.pem"),
            @('req', '-newkey', 'ec', '-pkeyopt', 'ec_paramgen_curve:prime256v1', '-nodes', '-subj', '/CN=vc.proxy-only.test', '-keyout', "$serverKey.key", '-out', "$serverKey.csr"),
            @('x509', '-req', '-in', "$serverKey.csr", '-CA', "$ca.pem", '-CAkey', "$ca.key", '-CAcreateserial', '-days', '2', '-extfile', $ext, '-out', "$serverKey.pem"))) {
            $output = & openssl @command 2>&1
            $LASTEXITCODE | Should -Be 0 -Because ($output -join "`n")
        }
        [System.IO.File]::WriteAllText("$serverKey.both", [System.IO.File]::ReadAllText("$serverKey.pem") + [System.IO.File]::ReadAllText("$serverKey.key"))
        $script:caPath = "$ca.pem"
        $script:serverRoot = New-TestDirectory
        $script:tlsServer = Start-LoopbackServer $script:serverRoot "$serverKey.both"
        $script:base = 'https://vc.proxy-only.test:{0}' -f $script:tlsServer.Port
        $archive = [System.Text.Encoding]::ASCII.GetBytes('archive bytes')
        [System.IO.File]::WriteAllBytes((Join-Path $script:serverRoot 'payload.zip'), $archive)
        Set-LoopbackRoutes $script:tlsServer @{
            '/agent/v1/vector/enroll' = @{ status = 200; body = '{"token":"vcv_tok","instance_id":"i-1"}' }
            '/agent/v1/vector/config' = @{ status = 200; body = 'config' }
        }

        # The three request types in a run of their own, with the proxy settled as a run
        # settles it; prints what each brought back.
        $script:runThroughProxy = {
            param([string] $ProxyUrl, [string] $Base)
            $support = Join-Path $PSScriptRoot 'support' 'InstallScriptTestSupport.ps1'
            $command = @"
. '$support'
. (Get-InstallScriptFunctions (Get-FilledInstallScript))
. ([ScriptBlock]::Create(`$script:FakeFileSecurityPreamble))
`$script:Secrets = [System.Collections.Generic.List[string]]::new()
Disable-SetupLog
`$script:agent = 'vector'
`$script:dataDir = '$($script:proxyRoot)'
Use-SetupProxy ([pscustomobject] @{ action = 'install'; agent = 'vector'; proxy = '$ProxyUrl' }) 'install'
try { `$answer = Invoke-Enrollment ([pscustomobject] @{ agent_url = '$Base'; enrollment_token = 'enr-tok' }) 'vector_version' '0.60.0'; Write-Log ('enrolled ' + `$answer.instance_id) } catch { Write-Log ('enrollment failed') }
Write-Log ('probe ' + (Invoke-ConfigProbe '$Base/agent/v1/vector/config' 'vcv_tok' 'Vector/0.60.0').Status)
`$target = Join-Path '$($script:proxyRoot)' ('download-' + [guid]::NewGuid().ToString('N'))
try { Save-Download '$Base/payload.zip' `$target 1024; Write-Log ('downloaded ' + [System.IO.File]::ReadAllText(`$target)) } catch { Write-Log 'download failed' }
"@
            $startInfo = [System.Diagnostics.ProcessStartInfo]::new([Environment]::ProcessPath)
            if ([System.IO.Path]::GetFileNameWithoutExtension([Environment]::ProcessPath) -eq 'dotnet') {
                $startInfo.ArgumentList.Add((Join-Path $PSHOME 'pwsh.dll'))
            }
            foreach ($argument in '-NoLogo', '-NoProfile', '-NonInteractive', '-Command', $command) {
                $startInfo.ArgumentList.Add($argument)
            }
            $startInfo.Environment['SSL_CERT_FILE'] = $script:caPath
            # Never taken by the script: a proxy in the environment that would answer nothing.
            $startInfo.Environment['HTTPS_PROXY'] = 'http://127.0.0.1:9'
            $startInfo.Environment['HTTP_PROXY'] = 'http://127.0.0.1:9'
            $startInfo.RedirectStandardOutput = $true
            $startInfo.RedirectStandardError = $true
            $startInfo.UseShellExecute = $false
            $process = [System.Diagnostics.Process]::Start($startInfo)
            $errors = $process.StandardError.ReadToEndAsync()
            $output = $process.StandardOutput.ReadToEnd()
            $process.WaitForExit()
            $errorText = $errors.GetAwaiter().GetResult()
            $errorText | Should -BeNullOrEmpty -Because $errorText
            return @($output -split "\r?\n" | Where-Object { $_ -ne '' })
        }
    }

    AfterAll {
        Stop-LoopbackServer $script:tlsServer
        Remove-Item -LiteralPath $script:serverRoot, $script:proxyRoot -Recurse -Force
    }

    BeforeEach {
        Remove-Item -LiteralPath $script:tlsServer.LogPath, (Join-Path $script:proxyRoot 'proxy.log') -ErrorAction Ignore
    }

    It 'sends the enrollment, the probe and the download through the tunnel, and the server''s certificate is checked end to end' {
        $proxy = Start-ConnectProxy $script:proxyRoot @('--map', 'vc.proxy-only.test=127.0.0.1')
        try {
            $lines = & $script:runThroughProxy $proxy.Url $script:base

            $lines | Should -Be @(
                "Connecting through the proxy $($proxy.Url) (given with --proxy)."
                'enrolled i-1'
                'probe 200'
                'downloaded archive bytes')
            $tunnels = @(Get-ProxyRequests $proxy)
            $tunnels.Count | Should -Be 3
            $tunnels | ForEach-Object { $_.method | Should -BeExactly 'CONNECT'; $_.target | Should -BeExactly "vc.proxy-only.test:$($script:tlsServer.Port)" }
            (@(Get-LoopbackRequests $script:tlsServer) | ForEach-Object { '{0} {1}' -f $_.method, $_.path }) |
                Should -Be @('POST /agent/v1/vector/enroll', 'GET /agent/v1/vector/config', 'GET /payload.zip')
        } finally {
            Stop-LoopbackServer $proxy
        }
    }

    It 'names the proxy and its answer when it refuses with <Status>' -TestCases @(
        @{ Status = 407; Line = 'The proxy {0} refused the connection to vc.proxy-only.test with HTTP 407: it did not accept this machine''s account. Allow the computer account through the proxy, or give a proxy that needs no sign-in.' }
        @{ Status = 403; Line = 'The proxy {0} refused the connection to vc.proxy-only.test with HTTP 403.' }
        @{ Status = 502; Line = 'The proxy {0} refused the connection to vc.proxy-only.test with HTTP 502.' }
    ) {
        param($Status, $Line)
        $proxy = Start-ConnectProxy $script:proxyRoot @('--refuse', [string] $Status)
        try {
            $lines = & $script:runThroughProxy $proxy.Url $script:base

            $refusal = $Line -f $proxy.Url
            $lines | Should -Be @(
                "Connecting through the proxy $($proxy.Url) (given with --proxy)."
                $refusal, 'enrollment failed'
                $refusal, 'probe 0'
                $refusal, 'download failed')
            Get-LoopbackRequests $script:tlsServer | Should -BeNullOrEmpty
        } finally {
            Stop-LoopbackServer $proxy
        }
    }
}

Describe 'What each agent is given' {
    BeforeEach {
        $script:environments = @{}
        Mock Get-ServiceEnvironment { return , ([string[]] @($script:environments[$Name])) }
        Mock Set-ServiceEnvironment { $script:environments[$Name] = $Lines }
    }

    AfterEach {
        Remove-Variable -Name setupProxy, setupProxyCleared -Scope Script -ErrorAction Ignore
    }

    It 'puts the proxy in a service environment after the lines of other names, replacing earlier values' {
        $script:setupProxy = 'http://proxy.corp:3128'
        $script:environments['vellumcrest-telegraf'] = [string[]] @('A=1', 'https_proxy=http://old:1', 'TELEGRAF_CONTROLLER_TOKEN=t', 'NO_PROXY=x')

        Set-AgentProxyEnvironment 'vellumcrest-telegraf'

        $script:environments['vellumcrest-telegraf'] | Should -Be @(
            'A=1', 'TELEGRAF_CONTROLLER_TOKEN=t',
            'HTTPS_PROXY=http://proxy.corp:3128', 'HTTP_PROXY=http://proxy.corp:3128', 'NO_PROXY=localhost,127.0.0.1,::1')
    }

    It 'takes the proxy lines out after --proxy none, leaves them without any proxy, and writes nothing where nothing changes' {
        $script:setupProxy = $null
        $handMade = [string[]] @('HTTPS_PROXY=http://by-hand:1', 'HTTP_PROXY=http://by-hand:1', 'NO_PROXY=localhost')
        $script:environments['vector'] = $handMade
        Set-AgentProxyEnvironment 'vector'
        $script:environments['vector'] | Should -Be $handMade
        Should -Invoke Set-ServiceEnvironment -Times 0 -Exactly

        $script:setupProxyCleared = $true
        Set-AgentProxyEnvironment 'vector'
        $script:environments['vector'] | Should -Be @()

        $script:environments.Remove('Alloy')
        Set-AgentProxyEnvironment 'Alloy'
        Should -Invoke Set-ServiceEnvironment -Times 1 -Exactly
    }

    It 'gives Elastic Agent its proxy option, before the loopback consent' {
        $script:setupProxy = 'http://proxy.corp:3128'
        $arguments = Get-ElasticInstallArguments ([pscustomobject] @{ agent_url = 'http://127.0.0.1:8220'; enrollment_token = 'tok' })
        $arguments | Should -Be @('install', '--non-interactive', '--url', 'http://127.0.0.1:8220', '--enrollment-token', 'tok', '--proxy-url', 'http://proxy.corp:3128', '--insecure')
        $script:setupProxy = $null
        (Get-ElasticInstallArguments ([pscustomobject] @{ agent_url = 'https://vc.example'; enrollment_token = 'tok' })) | Should -Not -Contain '--proxy-url'
    }

    It 'runs an agent''s own command with the run''s proxy in its environment, and only for that command' {
        $env:HTTPS_PROXY = 'http://inherited:1'
        try {
            $script:setupProxy = 'http://proxy.corp:3128'
            $seen = Invoke-WithProxyEnvironment { @($env:HTTPS_PROXY, $env:HTTP_PROXY, $env:NO_PROXY) }
            $seen | Should -Be @('http://proxy.corp:3128', 'http://proxy.corp:3128', 'localhost,127.0.0.1,::1')
            $env:HTTPS_PROXY | Should -BeNullOrEmpty

            $env:HTTPS_PROXY = 'http://inherited:1'
            $script:setupProxy = $null
            { Invoke-WithProxyEnvironment { $script:seenDirect = $env:HTTPS_PROXY; throw 'the command failed' } } | Should -Throw 'the command failed'
            $script:seenDirect | Should -BeNullOrEmpty
            $env:HTTPS_PROXY | Should -BeNullOrEmpty
        } finally {
            Remove-Item Env:\HTTPS_PROXY -ErrorAction Ignore
        }
    }
}
