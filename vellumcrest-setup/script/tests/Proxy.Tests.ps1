BeforeAll {
    . (Join-Path $PSScriptRoot 'support' 'InstallScriptTestSupport.ps1')
    . (Get-InstallScriptFunctions (Get-FilledInstallScript))
    $script:run = New-SetupRun
    $script:run.Secrets.Clear()

    function New-WinHttpSettings([string] $List, [int] $Flags = 3, [string] $Bypass = '') {
        # The stored form: version, counter, flags, then the proxy list and the bypass list.
        $text = [System.Text.Encoding]::ASCII.GetBytes($List)
        $bypassText = [System.Text.Encoding]::ASCII.GetBytes($Bypass)
        $bytes = [System.Collections.Generic.List[byte]]::new()
        foreach ($number in 0x28, 7, $Flags, $text.Length) {
            $bytes.AddRange([System.BitConverter]::GetBytes([int] $number))
        }
        $bytes.AddRange($text)
        $bytes.AddRange([System.BitConverter]::GetBytes([int] $bypassText.Length))
        $bytes.AddRange($bypassText)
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
        $script:run.DataDir = New-TestDirectory
        $script:lines = [System.Collections.Generic.List[string]]::new()
        Mock Write-Log { $script:lines.Add($Text) }
        $script:machineSettings = $null
        Mock Get-WinHttpSettingsValue { return , $script:machineSettings }
        $script:systemProxy = $null
        Mock Get-SystemProxyFor { $script:systemProxy }
        Mock Read-State { $null }
    }

    AfterEach {
        Remove-Item -LiteralPath $script:run.DataDir -Recurse -Force
        $script:run.Proxy = $null; $script:run.ServerUrl = $null
    }

    It '<Case>' -TestCases @(
        @{ Case = 'the option wins over the saved and the machine proxy'; Option = 'http://given:3128'; Saved = 'http://saved:1'; Machine = 'winhttp:2'; Expected = 'http://given:3128'; Line = 'Connecting through the proxy http://given:3128 (given with --proxy).' }
        @{ Case = 'none connects directly whatever is saved or set'; Option = 'none'; Saved = 'http://saved:1'; Machine = 'winhttp:2'; Expected = $null; Line = 'Connecting directly (--proxy none).' }
        @{ Case = 'without the option the saved proxy wins over the machine'; Saved = 'http://saved:1'; Machine = 'winhttp:2'; Expected = 'http://saved:1'; Line = 'Connecting through the proxy http://saved:1 (saved by the install).' }
        @{ Case = 'then the machine''s WinHTTP proxy'; Machine = 'winhttp:2'; Expected = 'http://winhttp:2'; Line = 'Connecting through the proxy http://winhttp:2 (the machine''s WinHTTP proxy).' }
        @{ Case = 'directly where its bypass list names the server'; Machine = 'winhttp:2'; Bypass = '<local>;*.corp.example'; Server = 'https://vc.corp.example/'; Expected = $null; Line = 'Connecting directly to vc.corp.example: the machine''s WinHTTP proxy bypasses it.' }
        @{ Case = 'then the automatic configuration''s proxy for the server'; System = 'http://pac-chosen:8080'; Expected = 'http://pac-chosen:8080'; Line = 'Connecting through the proxy http://pac-chosen:8080 (the machine''s automatic proxy configuration).' }
        @{ Case = 'then directly, as the automatic configuration says, without a word'; Expected = $null; Line = $null }
        @{ Case = 'an address of this machine directly'; Option = 'http://given:3128'; Server = 'https://127.0.0.1:8443/'; Expected = $null; Line = 'Connecting directly to 127.0.0.1, an address of this machine.' }
    ) {
        param($Option, $Saved, $Machine, $Bypass, $System, $Server, $Expected, $Line)
        if ($null -ne $Saved) {
            Save-Proxy $Saved
        }
        if ($null -ne $Machine) {
            $script:machineSettings = New-WinHttpSettings $Machine 3 ([string] $Bypass)
        }
        $script:systemProxy = $System
        if ($null -eq $Server) {
            $Server = 'https://vc.example.com/'
        }
        $request = [pscustomobject] @{ action = 'install'; agent = 'vector'; profile = [pscustomobject] @{ agent_url = $Server } }
        if ($null -ne $Option) {
            $request | Add-Member -NotePropertyName proxy -NotePropertyValue $Option
        }

        Use-SetupProxy $script:run $request 'install'

        Get-DestinationProxy $Server | Should -Be $Expected
        $script:lines | Should -Be @($Line | Where-Object { $null -ne $_ })
    }

    It 'keeps what an install was given for the runs without --proxy, and none forgets it' {
        $installWith = { param($Proxy) [pscustomobject] @{ action = 'install'; agent = 'vector'; proxy = $Proxy } }

        Use-SetupProxy $script:run (& $installWith 'http://given:3128') 'install'
        Read-SavedProxy | Should -BeExactly 'http://given:3128'
        (Get-Content -LiteralPath (Get-SavedProxyPath) -Raw) | Should -BeExactly '{"url":"http://given:3128"}'

        # An activation, a removal and a repair without --proxy use it and change nothing.
        Use-SetupProxy $script:run ([pscustomobject] @{ action = 'activate'; agent = 'vector' }) 'activate'
        (Get-SetupProxyChoice).Url | Should -BeExactly 'http://given:3128'
        Read-SavedProxy | Should -BeExactly 'http://given:3128'

        Use-SetupProxy $script:run (& $installWith 'none') 'install'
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

Describe 'The system''s own proxy stays in place' {
    It 'is assigned nowhere in the script' {
        # Any assignment to the runtime's default proxy would take PAC, WPAD and policy away.
        $ast = [System.Management.Automation.Language.Parser]::ParseInput((Get-FilledInstallScript), [ref] $null, [ref] $null)
        $assignments = $ast.FindAll({
                param($node)
                $node -is [System.Management.Automation.Language.AssignmentStatementAst] -and
                $node.Left.Extent.Text -match 'DefaultWebProxy|DefaultProxy\b'
            }, $true)
        @($assignments | ForEach-Object { $_.Extent.Text }) | Should -Be @()
    }

    It 'is what a client uses when no proxy is given, saved or set in WinHTTP, and is left as it was' {
        . $script:UseFakeFileSecurity
        $script:run.DataDir = New-TestDirectory
        Mock Write-Log {}
        Mock Get-WinHttpSettingsValue { $null }
        Mock Read-State { $null }
        $before = [System.Net.Http.HttpClient]::DefaultProxy
        $beforeWeb = [System.Net.WebRequest]::DefaultWebProxy
        $handlers = [System.Collections.Generic.List[object]]::new()
        Mock New-Object -ParameterFilter { $TypeName -eq 'System.Net.Http.HttpClient' } { $handlers.Add($ArgumentList[0]); [System.Net.Http.HttpClient]::new($ArgumentList[0]) }
        try {
            Use-SetupProxy $script:run ([pscustomobject] @{ action = 'activate'; agent = 'vector' }) 'activate'
            $client = New-SetupHttpClient $false
            $client.Dispose()

            (Get-SetupProxyChoice).Source | Should -Be 'system'
            $handlers[0].UseProxy | Should -BeTrue
            $handlers[0].Proxy | Should -BeNullOrEmpty
            [object]::ReferenceEquals($before, [System.Net.Http.HttpClient]::DefaultProxy) | Should -BeTrue
            [object]::ReferenceEquals($beforeWeb, [System.Net.WebRequest]::DefaultWebProxy) | Should -BeTrue
        } finally {
            Remove-Item -LiteralPath $script:run.DataDir -Recurse -Force
            $script:run.Proxy = $null; $script:run.ServerUrl = $null
        }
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
        $settings = ConvertFrom-WinHttpSettings (New-WinHttpSettings $List $Flags)
        if ($null -eq $Expected) {
            $settings | Should -BeNullOrEmpty
        } else {
            $settings.Url | Should -BeExactly $Expected
        }
    }

    It 'reads the bypass list beside it' {
        $settings = ConvertFrom-WinHttpSettings (New-WinHttpSettings 'proxy.corp:8080' 3 '<local>; *.corp.example,10.*')
        $settings.Bypass | Should -Be @('<local>', '*.corp.example', '10.*')
        (ConvertFrom-WinHttpSettings (New-WinHttpSettings 'proxy.corp:8080')).Bypass | Should -Be @()
    }

    It 'takes a missing, short or inconsistent value for no proxy, and a cut-off bypass list for none' {
        ConvertFrom-WinHttpSettings $null | Should -BeNullOrEmpty
        ConvertFrom-WinHttpSettings ([byte[]] @(0x28, 0, 0, 0, 1, 0, 0, 0, 3, 0, 0, 0)) | Should -BeNullOrEmpty
        $long = New-WinHttpSettings 'proxy.corp:8080'
        $long[12] = 200
        ConvertFrom-WinHttpSettings $long | Should -BeNullOrEmpty
        $cut = New-WinHttpSettings 'proxy.corp:8080' 3 '*.corp.example'
        $cut = $cut[0..($cut.Length - 3)]
        (ConvertFrom-WinHttpSettings ([byte[]] $cut)).Bypass | Should -Be @()
    }
}

Describe 'The bypass list' {
    It '<Entry> <Verdict> <Url>' -TestCases @(
        @{ Entry = '<local>'; Url = 'https://intranet/'; Verdict = 'bypasses' }
        @{ Entry = '<local>'; Url = 'https://intranet:8443/x'; Verdict = 'bypasses' }
        @{ Entry = '<local>'; Url = 'https://vc.corp.example/'; Verdict = 'sends to the proxy' }
        @{ Entry = '<local>'; Url = 'https://10.0.0.5/'; Verdict = 'sends to the proxy' }
        @{ Entry = 'nothing'; Url = 'https://localhost:8443/'; Verdict = 'bypasses' }
        @{ Entry = 'nothing'; Url = 'https://127.0.0.1/'; Verdict = 'bypasses' }
        @{ Entry = 'nothing'; Url = 'https://[::1]:8443/'; Verdict = 'bypasses' }
        @{ Entry = '*.corp.example'; Url = 'https://vc.corp.example/'; Verdict = 'bypasses' }
        @{ Entry = '*.corp.example'; Url = 'https://VC.Corp.Example:8443/'; Verdict = 'bypasses' }
        @{ Entry = '*.CORP.example'; Url = 'https://vc.corp.example/'; Verdict = 'bypasses' }
        @{ Entry = '*.corp.example'; Url = 'https://corp.example/'; Verdict = 'sends to the proxy' }
        @{ Entry = '*.corp.example'; Url = 'https://vc.corp.example.evil.test/'; Verdict = 'sends to the proxy' }
        @{ Entry = 'vc.corp.example'; Url = 'https://vc.corp.example/'; Verdict = 'bypasses' }
        @{ Entry = 'vc.corp.example'; Url = 'https://a.vc.corp.example/'; Verdict = 'sends to the proxy' }
        @{ Entry = 'vc*'; Url = 'https://vc-west.corp.example/'; Verdict = 'bypasses' }
        @{ Entry = 'vc.corp.example:8443'; Url = 'https://vc.corp.example:8443/'; Verdict = 'bypasses' }
        @{ Entry = 'vc.corp.example:8443'; Url = 'https://vc.corp.example/'; Verdict = 'sends to the proxy' }
        @{ Entry = 'vc.corp.example:443'; Url = 'https://vc.corp.example/'; Verdict = 'bypasses' }
        @{ Entry = 'vc.corp.example:443'; Url = 'http://vc.corp.example/'; Verdict = 'sends to the proxy' }
        @{ Entry = 'https://vc.corp.example'; Url = 'https://vc.corp.example/'; Verdict = 'bypasses' }
        @{ Entry = 'http://vc.corp.example'; Url = 'https://vc.corp.example/'; Verdict = 'sends to the proxy' }
        @{ Entry = '10.*'; Url = 'https://10.1.2.3/'; Verdict = 'bypasses' }
        @{ Entry = '10.*'; Url = 'https://110.1.2.3/'; Verdict = 'sends to the proxy' }
        @{ Entry = '192.168.1.20'; Url = 'https://192.168.1.20:8443/'; Verdict = 'bypasses' }
        @{ Entry = '192.168.1.20'; Url = 'https://192.168.1.200/'; Verdict = 'sends to the proxy' }
        @{ Entry = '[fd00::20]'; Url = 'https://[fd00::20]:8443/'; Verdict = 'bypasses' }
        @{ Entry = 'fd00::20'; Url = 'https://[FD00::20]/'; Verdict = 'bypasses' }
        @{ Entry = '[fd00::20]:8443'; Url = 'https://[fd00::20]/'; Verdict = 'sends to the proxy' }
        @{ Entry = '*'; Url = 'https://anything.example/'; Verdict = 'bypasses' }
    ) {
        # Our reading of the list, and the runtime's own WebProxy given the same patterns, agree.
        param($Entry, $Url, $Verdict)
        $entries = [string[]] @($Entry | Where-Object { $_ -ne 'nothing' })
        $expected = $Verdict -eq 'bypasses'
        Test-ProxyBypassed $entries $Url | Should -Be $expected
        (New-SetupWebProxy 'http://proxy.corp:3128' $entries).IsBypassed([uri] $Url) | Should -Be $expected
    }

    It 'gives the agents <List> as <NoProxy>' -TestCases @(
        @{ List = ''; NoProxy = 'localhost,127.0.0.1,::1' }
        @{ List = '<local>;*.corp.example;vc.example.com'; NoProxy = 'localhost,127.0.0.1,::1,.corp.example,vc.example.com' }
        @{ List = 'VC.Example.com:8443;[fd00::20];[fd00::21]:8443;fd00::22'; NoProxy = 'localhost,127.0.0.1,::1,vc.example.com:8443,fd00::20,[fd00::21]:8443,fd00::22' }
        @{ List = '10.*;192.168.*;172.16.5.*'; NoProxy = 'localhost,127.0.0.1,::1,10.0.0.0/8,192.168.0.0/16,172.16.5.0/24' }
        @{ List = 'vc*;*corp;a*b.example;https://vc.example.com'; NoProxy = 'localhost,127.0.0.1,::1,vc.example.com' }
        @{ List = '*'; NoProxy = 'localhost,127.0.0.1,::1,*' }
        @{ List = 'localhost;127.0.0.1'; NoProxy = 'localhost,127.0.0.1,::1' }
    ) {
        param($List, $NoProxy)
        ConvertTo-NoProxyList (Split-ProxyBypassList $List) | Should -BeExactly $NoProxy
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
            param([string] $ProxyUrl, [string] $Base, [string] $SystemProxy = 'http://127.0.0.1:9')
            $support = Join-Path $PSScriptRoot 'support' 'InstallScriptTestSupport.ps1'
            $command = @"
. '$support'
. (Get-InstallScriptFunctions (Get-FilledInstallScript))
. ([ScriptBlock]::Create(`$script:FakeFileSecurityPreamble))
`$script:run = New-SetupRun
`$script:run.Agent = 'vector'
`$script:run.DataDir = '$($script:proxyRoot)'
`$request = [pscustomobject] @{ action = 'install'; agent = 'vector'; profile = [pscustomobject] @{ agent_url = '$Base' } }
if ('$ProxyUrl' -ne '') { `$request | Add-Member -NotePropertyName proxy -NotePropertyValue '$ProxyUrl' }
Use-SetupProxy `$script:run `$request 'install'
try { `$answer = Invoke-Enrollment ([pscustomobject] @{ agent_url = '$Base'; enrollment_token = 'enr-tok' }) 'vector_version' '0.60.0'; Write-Log ('enrolled ' + `$answer.instance_id) } catch { Write-Log ('enrollment failed: ' + `$_.Exception.Message) }
Write-Log ('probe ' + (Invoke-ConfigProbe '$Base/agent/v1/vector/config' 'vcv_tok' 'Vector/0.60.0').Status)
`$target = Join-Path '$($script:proxyRoot)' ('download-' + [guid]::NewGuid().ToString('N'))
try { Save-Download '$Base/payload.zip' `$target 1024; Write-Log ('downloaded ' + [System.IO.File]::ReadAllText(`$target)) } catch { Write-Log ('download failed: ' + `$_.Exception.Message) }
"@
            $startInfo = [System.Diagnostics.ProcessStartInfo]::new([Environment]::ProcessPath)
            if ([System.IO.Path]::GetFileNameWithoutExtension([Environment]::ProcessPath) -eq 'dotnet') {
                $startInfo.ArgumentList.Add((Join-Path $PSHOME 'pwsh.dll'))
            }
            foreach ($argument in '-NoLogo', '-NoProfile', '-NonInteractive', '-Command', $command) {
                $startInfo.ArgumentList.Add($argument)
            }
            $startInfo.Environment['SSL_CERT_FILE'] = $script:caPath
            # The runtime's system proxy: on Linux, PowerShell 7 reads it from the environment. By
            # default one that would answer nothing, which a run with a proxy of its own must not
            # take.
            $startInfo.Environment['HTTPS_PROXY'] = $SystemProxy
            $startInfo.Environment['HTTP_PROXY'] = $SystemProxy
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

    It 'leaves the runtime''s system proxy to choose when no proxy is given, saved or set in WinHTTP' {
        # The automatic configuration of Windows cannot be set up here; PowerShell 7's system
        # proxy on Linux, which the environment sets, takes its place: the run neither replaces
        # it nor connects directly, and says where the proxy came from.
        Remove-Item -LiteralPath (Join-Path $script:proxyRoot 'proxy.json') -ErrorAction Ignore
        $proxy = Start-ConnectProxy $script:proxyRoot @('--map', 'vc.proxy-only.test=127.0.0.1')
        try {
            $lines = & $script:runThroughProxy '' $script:base $proxy.Url

            $lines | Should -Be @(
                "Connecting through the proxy $($proxy.Url) (the machine's automatic proxy configuration)."
                'enrolled i-1'
                'probe 200'
                'downloaded archive bytes')
            @(Get-ProxyRequests $proxy).Count | Should -Be 3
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
                "enrollment failed: $refusal"
                $refusal, 'probe 0'
                "download failed: $refusal")
            Get-LoopbackRequests $script:tlsServer | Should -BeNullOrEmpty
        } finally {
            Stop-LoopbackServer $proxy
        }
    }
}

Describe 'What each agent is given' {
    BeforeAll {
        function Set-Choice($Url, [string[]] $Bypass = @(), [string] $Source = 'option') {
            $script:run.Proxy = [pscustomobject] @{ Url = $Url; Bypass = $Bypass; Source = $Source }
        }
    }

    BeforeEach {
        $script:environments = @{}
        Mock Get-ServiceEnvironment { return , ([string[]] @($script:environments[$Name])) }
        Mock Set-ServiceEnvironment { $script:environments[$Name] = $Lines }
        $script:run.ServerUrl = 'https://vc.corp.example/'
    }

    AfterEach {
        $script:run.Proxy = $null; $script:run.ServerUrl = $null
    }

    It 'puts the proxy in a service environment after the lines of other names, replacing earlier values' {
        Set-Choice 'http://proxy.corp:3128'
        $script:environments['vellumcrest-telegraf'] = [string[]] @('A=1', 'https_proxy=http://old:1', 'TELEGRAF_CONTROLLER_TOKEN=t', 'NO_PROXY=x')

        Set-AgentProxyEnvironment 'vellumcrest-telegraf'

        $script:environments['vellumcrest-telegraf'] | Should -Be @(
            'A=1', 'TELEGRAF_CONTROLLER_TOKEN=t',
            'HTTPS_PROXY=http://proxy.corp:3128', 'HTTP_PROXY=http://proxy.corp:3128', 'NO_PROXY=localhost,127.0.0.1,::1')
    }

    It 'gives the machine''s bypass list with its WinHTTP proxy, and the automatic configuration''s proxy for the server' {
        Set-Choice 'http://winhttp.corp:8080' @('<local>', '*.corp.example') 'machine'
        Set-AgentProxyEnvironment 'vector'
        $script:environments['vector'] | Should -Be @('HTTPS_PROXY=http://winhttp.corp:8080', 'HTTP_PROXY=http://winhttp.corp:8080', 'NO_PROXY=localhost,127.0.0.1,::1,.corp.example')

        $script:environments['vector'] = [string[]] @('HTTPS_PROXY=http://by-hand:1')
        Mock Get-SystemProxyFor { if ($Url -eq 'https://vc.corp.example/') { 'http://pac-chosen:8080' } }
        Set-Choice $null @() 'system'
        Set-AgentProxyEnvironment 'vector'
        $script:environments['vector'] | Should -Be @('HTTPS_PROXY=http://pac-chosen:8080', 'HTTP_PROXY=http://pac-chosen:8080', 'NO_PROXY=localhost,127.0.0.1,::1')

        # Direct by the automatic configuration: nothing is written, what is there stays.
        $script:run.ServerUrl = 'https://direct.example/'
        $script:environments['vector'] = [string[]] @('HTTPS_PROXY=http://by-hand:1')
        Set-AgentProxyEnvironment 'vector'
        $script:environments['vector'] | Should -Be @('HTTPS_PROXY=http://by-hand:1')
    }

    It 'takes the proxy lines out after --proxy none, leaves them without any proxy, and writes nothing where nothing changes' {
        Set-Choice $null @() 'system'
        Mock Get-SystemProxyFor { $null }
        $handMade = [string[]] @('HTTPS_PROXY=http://by-hand:1', 'HTTP_PROXY=http://by-hand:1', 'NO_PROXY=localhost')
        $script:environments['vector'] = $handMade
        Set-AgentProxyEnvironment 'vector'
        $script:environments['vector'] | Should -Be $handMade
        Should -Invoke Set-ServiceEnvironment -Times 0 -Exactly

        Set-Choice $null
        Set-AgentProxyEnvironment 'vector'
        $script:environments['vector'] | Should -Be @()

        $script:environments.Remove('Alloy')
        Set-AgentProxyEnvironment 'Alloy'
        Should -Invoke Set-ServiceEnvironment -Times 1 -Exactly
    }

    It 'gives Elastic Agent its proxy option where the server is reached through it, before the loopback consent' {
        Set-Choice 'http://proxy.corp:3128'
        $arguments = Get-ElasticInstallArguments ([pscustomobject] @{ agent_url = 'https://vc.example:8220'; enrollment_token = 'tok' })
        $arguments | Should -Be @('install', '--non-interactive', '--url', 'https://vc.example:8220', '--enrollment-token', 'tok', '--proxy-url', 'http://proxy.corp:3128')
        (Get-ElasticInstallArguments ([pscustomobject] @{ agent_url = 'http://127.0.0.1:8220'; enrollment_token = 'tok' }))[-1] | Should -Be '--insecure'
        Set-Choice 'http://proxy.corp:3128' @('*.corp.example') 'machine'
        (Get-ElasticInstallArguments ([pscustomobject] @{ agent_url = 'https://vc.corp.example'; enrollment_token = 'tok' })) | Should -Not -Contain '--proxy-url'
        Set-Choice $null
        (Get-ElasticInstallArguments ([pscustomobject] @{ agent_url = 'https://vc.example'; enrollment_token = 'tok' })) | Should -Not -Contain '--proxy-url'
    }

    It 'runs an agent''s own command with the run''s proxy in its environment, and only for that command' {
        $env:HTTPS_PROXY = 'http://inherited:1'
        try {
            Set-Choice 'http://proxy.corp:3128' @('*.corp.example') 'machine'
            $seen = Invoke-WithProxyEnvironment { @($env:HTTPS_PROXY, $env:HTTP_PROXY, $env:NO_PROXY) }
            $seen | Should -Be @('http://proxy.corp:3128', 'http://proxy.corp:3128', 'localhost,127.0.0.1,::1,.corp.example')
            $env:HTTPS_PROXY | Should -BeNullOrEmpty

            $env:HTTPS_PROXY = 'http://inherited:1'
            Set-Choice $null
            { Invoke-WithProxyEnvironment { $script:seenDirect = $env:HTTPS_PROXY; throw 'the command failed' } } | Should -Throw 'the command failed'
            $script:seenDirect | Should -BeNullOrEmpty
            $env:HTTPS_PROXY | Should -BeNullOrEmpty
        } finally {
            Remove-Item Env:\HTTPS_PROXY -ErrorAction Ignore
        }
    }
}
