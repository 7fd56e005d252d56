BeforeAll {
    . (Join-Path $PSScriptRoot 'support' 'InstallScriptTestSupport.ps1')
    . (Get-InstallScriptFunctions (Get-FilledInstallScript))
    $script:run = New-SetupRun
    if (-not (Get-Command -Name Install-RemovalEntry -CommandType Function -ErrorAction SilentlyContinue)) {
        # Built beside this work; a definition is needed for the mock to replace.
        function Install-RemovalEntry { throw 'not available' }
    }

    $script:serverRoot = New-TestDirectory
    $script:server = Start-LoopbackServer $script:serverRoot
    $script:enrollPath = '/agent/v1/alloy/enroll'

    # The server answers with these fields, each changed or left out as a test needs.
    function Set-EnrollmentAnswer([hashtable] $Change = @{}, [string[]] $Without = @()) {
        $answer = [ordered] @{
            token = 'vca_Q1w2-e3_r4'
            instance_id = 'alloy-instance-7'
            bootstrap = "remotecfg {`n  url = `"https://vc.example`"`n}`n"
            flags = @('--stability.level=public-preview', '--cluster.enabled')
        }
        foreach ($name in $Change.Keys) { $answer[$name] = $Change[$name] }
        foreach ($name in $Without) { $answer.Remove($name) }
        $body = ConvertTo-Json -InputObject $answer -Depth 4 -Compress
        Set-LoopbackRoutes $script:server @{ $script:enrollPath = @{ status = 200; body = $body } }
    }

    function Get-EnrollmentRequestCount {
        return @(Get-LoopbackRequests $script:server | Where-Object { $_.path -eq $script:enrollPath }).Count
    }

    function New-AlloyProfile([string] $Url = $script:server.BaseUrl) {
        return [pscustomobject] @{ agent = 'alloy'; agent_url = $Url; enrollment_token = 'vce_enroll-secret'; format = 1; mode = 'enroll' }
    }

    function Get-ReceiptText {
        return [System.IO.File]::ReadAllText($script:run.StatePath)
    }

    function Get-ExpectedArguments([string[]] $Flags) {
        return @('run', (Join-Path $script:run.DataDir 'vellumcrest.alloy'), ('--storage.path=' + (Join-Path $script:run.DataDir 'data'))) + $Flags
    }
}

AfterAll {
    Stop-LoopbackServer $script:server
    Remove-Item -LiteralPath $script:serverRoot -Recurse -Force
}

Describe 'Install-Alloy' {
    BeforeEach {
        Enter-TestMachineFolders
        Set-SetupRunKind $script:run 'alloy' (Get-AgentKind 'alloy')
        $null = New-Item -ItemType Directory -Path $script:run.DataDir, $script:run.ProgramDir
        $script:run.Payloads = ConvertFrom-Json -InputObject (ConvertTo-Json -Depth 4 -InputObject @{
            alloy = @{ version = '1.21.3'; amd64 = @{ url = "$($script:server.BaseUrl)/alloy.zip"; algorithm = 'SHA256'; hash = 'ab' * 32; size = 1000 } }
        })
        Remove-Item -LiteralPath $script:server.LogPath -ErrorAction SilentlyContinue
        Set-EnrollmentAnswer

        $script:run.Secrets.Clear()
        $script:lines = [System.Collections.Generic.List[string]]::new()
        $script:serviceExists = $false
        # The Alloy service as the machine has it, and what it runs with since its last start.
        $script:service = @{ Status = 'Stopped'; FailureActions = $false; ProxyEnvironment = $false; StartedWith = $null }
        $script:installerExitCode = 0
        $script:registryKey = $null
        $script:installerPath = Join-Path $script:run.ProgramDir '1.21.3' 'alloy-installer-windows-amd64.exe'

        Mock Write-ConsoleLine { $script:lines.Add($Line) }
        . $script:UseFakeFileSecurity
        Mock Get-AgentService { if ($script:serviceExists) { [pscustomobject] @{ Name = $Name } } }
        Mock Get-Payload { $script:installerPath }
        Mock Invoke-AlloyInstaller {
            # What the installer would find on the machine when it starts.
            $script:receiptAtInstaller = Get-ReceiptText
            $script:argumentsAtInstaller = @($script:registryKey['Arguments'])
            if ($script:installerExitCode -eq 0) {
                $script:serviceExists = $true
            }
            $script:installerExitCode
        }
        Mock Set-ServiceFailureActions { $script:service.FailureActions = $true }
        Mock Set-AgentProxyEnvironment { $script:service.ProxyEnvironment = $true }
        . $script:UseFakeRemovalEntry
        Mock Install-RemovalEntry {
            $script:removalEntries[(Get-RemovalEntryKeyPath)] = [ordered] @{ UninstallString = 'setup.exe --uninstall alloy' }
            'setup.exe'
        }
        Mock Stop-AgentService { $script:service.Status = 'Stopped' }
        Mock Start-AgentService {
            # A running service does not start again, and keeps what it started with.
            if ($script:service.Status -ne 'Running') {
                $script:service.Status = 'Running'
                $script:service.StartedWith = @{ Arguments = @($script:registryKey['Arguments']); FailureActions = $script:service.FailureActions; ProxyEnvironment = $script:service.ProxyEnvironment }
            }
        }
        Mock Wait-AgentServiceRunning {
            if ($script:service.Status -ne 'Running') {
                throw 'Time-out interval elapsed.'
            }
        }
        # The registry as a table of values; creating a key makes an empty one.
        Mock Test-AlloyRegistryKey { $null -ne $script:registryKey }
        Mock New-AlloyRegistryKey { $script:registryKey = @{} }
        Mock Set-AlloyRegistryDefaultValue { $script:registryKey['(default)'] = $Value }
        Mock Set-AlloyRegistryArguments { $script:registryKey['Arguments'] = $Arguments }
    }

    AfterEach {
        Exit-TestMachineFolders
    }

    BeforeAll {
        function Assert-AlloyRunning([string] $Version) {
            # Restarted with this run's arguments, failure actions and proxy, and only then
            # detected as installed in this version.
            $script:service.Status | Should -Be 'Running'
            $script:service.StartedWith.Arguments | Should -Be @($script:registryKey['Arguments'])
            $script:service.StartedWith.FailureActions | Should -BeTrue
            $script:service.StartedWith.ProxyEnvironment | Should -BeTrue
            $script:removalEntries[(Get-RemovalEntryKeyPath)].DisplayVersion | Should -BeExactly $Version
        }
    }

    It 'enrolls, writes bootstrap, receipt and arguments before the installer, then configures and restarts the service' {
        Install-Kind $script:run (New-AlloyProfile)

        $script:lines | Should -Be @('Enrolling this machine...', 'Installing Alloy 1.21.3...', 'The service is running. Confirm its heartbeat in Fleet > Agents.')
        $request = @(Get-LoopbackRequests $script:server)
        $request.Count | Should -Be 1
        $request[0].path | Should -BeExactly $script:enrollPath
        $request[0].headers.Authorization | Should -BeExactly 'Bearer vce_enroll-secret'
        (ConvertFrom-Json $request[0].body).alloy_version | Should -BeExactly '1.21.3'

        [System.IO.File]::ReadAllText((Join-Path $script:run.DataDir 'vellumcrest.alloy')) | Should -BeExactly "remotecfg {`n  url = `"https://vc.example`"`n}`n"
        $expectedArguments = Get-ExpectedArguments @('--stability.level=public-preview', '--cluster.enabled')
        $script:receiptAtInstaller | Should -BeExactly ('{{"agent_url":"{0}","mode":"enroll","instance_id":"alloy-instance-7","flags":["--stability.level=public-preview","--cluster.enabled"]}}' -f $script:server.BaseUrl)
        $script:argumentsAtInstaller | Should -Be $expectedArguments
        $script:registryKey['(default)'] | Should -Be (Join-Path $env:ProgramFiles 'GrafanaLabs' 'Alloy' 'alloy-windows-amd64.exe')
        $script:registryKey['Arguments'] | Should -Be $expectedArguments
        Should -Invoke Invoke-AlloyInstaller -Times 1 -Exactly -ParameterFilter { $Path -eq $script:installerPath }

        Get-ReceiptText | Should -BeExactly ('{{"agent_url":"{0}","mode":"enroll","instance_id":"alloy-instance-7","flags":["--stability.level=public-preview","--cluster.enabled"],"version":"1.21.3"}}' -f $script:server.BaseUrl)
        Assert-AlloyRunning '1.21.3'
        # The Alloy token is redacted for the rest of the run and stored nowhere by the script.
        $script:run.Secrets | Should -Contain 'vca_Q1w2-e3_r4'
        Get-ChildItem -LiteralPath $script:run.DataDir -Recurse -File | ForEach-Object {
            [System.IO.File]::ReadAllText($_.FullName) | Should -Not -Match 'vca_Q1w2|vce_enroll'
        }
    }

    It 'accepts <Case> as arguments after the first three' -TestCases @(
        @{ Case = 'an empty list'; Flags = @(); Expected = @() }
        @{ Case = 'a lone string'; Flags = '--cluster.enabled=true'; Expected = @('--cluster.enabled=true') }
        @{ Case = 'names with "." and "-", values with ".", "_" and "-", either letter case, in order'
            Flags = @('--server.http.listen-addr=node_1.local-a', '--Feature.X=ON', '--a')
            Expected = @('--server.http.listen-addr=node_1.local-a', '--Feature.X=ON', '--a') }
    ) {
        param($Case, $Flags, $Expected)
        Set-EnrollmentAnswer @{ flags = $Flags }

        Install-Kind $script:run (New-AlloyProfile)

        $arguments = @($script:registryKey['Arguments'])
        $arguments | Should -Be (Get-ExpectedArguments $Expected)
        $arguments.Count | Should -Be (3 + $Expected.Count)
        @((ConvertFrom-Json (Get-ReceiptText)).flags) | Should -Be $Expected
    }

    It 'rejects the whole answer for <Case>, before anything is written' -TestCases @(
        @{ Case = 'a flag with a space'; Change = @{ flags = @('--cluster.enabled', '--config.file=a b') } }
        @{ Case = 'a flag with a double quote'; Change = @{ flags = @('--name="x"') } }
        @{ Case = 'a flag with a single quote'; Change = @{ flags = @("--name='x'") } }
        @{ Case = 'a flag without "--"'; Change = @{ flags = @('cluster.enabled') } }
        @{ Case = 'a flag with one dash'; Change = @{ flags = '-v' } }
        @{ Case = 'a flag whose name starts with a digit'; Change = @{ flags = @('--1st') } }
        @{ Case = 'a flag with an empty value'; Change = @{ flags = @('--cluster.name=') } }
        @{ Case = 'a flag ending in a line feed'; Change = @{ flags = @("--cluster.enabled`n") } }
        @{ Case = 'a flag with a non-ASCII letter'; Change = @{ flags = @("--$([char] 0x212A)ey") } }
        @{ Case = 'a flag that is not text'; Change = @{ flags = @('--a', 3) } }
        @{ Case = 'flags that are no list'; Change = @{ flags = 5 } }
        @{ Case = 'flags that are null'; Change = @{ flags = $null } }
        @{ Case = 'a token with a foreign prefix'; Change = @{ token = 'vct_Q1w2' } }
        @{ Case = 'an empty bootstrap'; Change = @{ bootstrap = '' } }
        @{ Case = 'a bootstrap that is not text'; Change = @{ bootstrap = @{ url = 'x' } } }
        @{ Case = 'an instance identifier with a line break'; Change = @{ instance_id = "a`r`nb" } }
    ) {
        param($Case, $Change)
        Set-EnrollmentAnswer $Change

        { Install-Kind $script:run (New-AlloyProfile) } | Should -Throw -ExpectedMessage 'Invalid enrollment response.'

        Get-ChildItem -LiteralPath $script:run.DataDir | Should -BeNullOrEmpty
        $script:registryKey | Should -BeNullOrEmpty
        Should -Invoke Invoke-AlloyInstaller -Times 0 -Exactly
        $script:run.Secrets | Should -Not -Contain 'vca_Q1w2-e3_r4'
    }

    It 'fails with the platform message for an answer without flags' {
        Set-EnrollmentAnswer -Without 'flags'
        { Install-Kind $script:run (New-AlloyProfile) } | Should -Throw -ExpectedMessage "*'flags'*"
        Get-ChildItem -LiteralPath $script:run.DataDir | Should -BeNullOrEmpty
    }

    It 'runs the installer again without enrolling after a run whose installer failed' {
        $script:installerExitCode = 1603
        { Install-Kind $script:run (New-AlloyProfile) } | Should -Throw -ExpectedMessage 'The Alloy installer failed (exit 1603).'
        (ConvertFrom-Json (Get-ReceiptText)).PSObject.Properties.Name | Should -Not -Contain 'version'
        $script:removalEntries | Should -BeNullOrEmpty

        $script:installerExitCode = 0
        $script:lines.Clear()
        Install-Kind $script:run (New-AlloyProfile)

        Get-EnrollmentRequestCount | Should -Be 1
        $script:lines | Should -Be @('Keeping the existing machine identity.', 'Installing Alloy 1.21.3...', 'The service is running. Confirm its heartbeat in Fleet > Agents.')
        Should -Invoke Get-Payload -Times 2 -Exactly
        (ConvertFrom-Json (Get-ReceiptText)).version | Should -BeExactly '1.21.3'
    }

    It 'on a repeated run <Case>' -TestCases @(
        @{ Case = 'with the same version and the service in place runs no installer and restarts'; Version = '1.21.3'; RemoveService = $false; Installs = $false }
        @{ Case = 'with a new catalog version runs the installer again'; Version = '1.22.0'; RemoveService = $false; Installs = $true }
        @{ Case = 'with the service gone runs the installer again'; Version = '1.21.3'; RemoveService = $true; Installs = $true }
    ) {
        param($Case, $Version, $RemoveService, $Installs)
        Install-Kind $script:run (New-AlloyProfile)
        $script:run.Payloads.alloy.version = $Version
        $script:serviceExists = -not $RemoveService
        $script:registryKey['Arguments'] = @('edited')
        $script:service.StartedWith.Arguments = @('edited')
        $script:lines.Clear()

        Install-Kind $script:run (New-AlloyProfile)

        Get-EnrollmentRequestCount | Should -Be 1
        $script:registryKey['Arguments'] | Should -Be (Get-ExpectedArguments @('--stability.level=public-preview', '--cluster.enabled'))
        if ($Installs) {
            $script:lines | Should -Be @('Keeping the existing machine identity.', "Installing Alloy $Version...", 'The service is running. Confirm its heartbeat in Fleet > Agents.')
            Should -Invoke Invoke-AlloyInstaller -Times 2 -Exactly
            Should -Invoke Get-Payload -Times 2 -Exactly
        } else {
            $script:lines | Should -Be @('Keeping the existing machine identity.', 'The service is running. Confirm its heartbeat in Fleet > Agents.')
            Should -Invoke Invoke-AlloyInstaller -Times 1 -Exactly
            Should -Invoke Get-Payload -Times 1 -Exactly
        }
        (ConvertFrom-Json (Get-ReceiptText)).version | Should -BeExactly $Version
        Assert-AlloyRunning $Version
    }

    It 'keeps a receipt of another mode and another letter case of the server URL' {
        Save-State ([ordered] @{ agent_url = $script:server.BaseUrl.ToUpperInvariant(); mode = 'class'; instance_id = 'kept-7'; flags = @('--kept') })
        [System.IO.File]::WriteAllText((Join-Path $script:run.DataDir 'vellumcrest.alloy'), 'kept bootstrap')

        Install-Kind $script:run (New-AlloyProfile)

        Get-EnrollmentRequestCount | Should -Be 0
        $script:registryKey['Arguments'] | Should -Be (Get-ExpectedArguments @('--kept'))
        $receipt = ConvertFrom-Json (Get-ReceiptText)
        $receipt.instance_id | Should -BeExactly 'kept-7'
        $receipt.mode | Should -BeExactly 'enroll'
        [System.IO.File]::ReadAllText((Join-Path $script:run.DataDir 'vellumcrest.alloy')) | Should -BeExactly 'kept bootstrap'
    }

    It 'leaves the other values of an existing key in place' {
        $script:registryKey = @{ Other = 'kept'; Environment = @('A=1'); Arguments = @('run', 'old.alloy') }

        Install-Kind $script:run (New-AlloyProfile)

        Should -Invoke New-AlloyRegistryKey -Times 0 -Exactly
        $script:registryKey['Other'] | Should -BeExactly 'kept'
        $script:registryKey['Environment'] | Should -Be @('A=1')
        $script:registryKey['Arguments'] | Should -Be (Get-ExpectedArguments @('--stability.level=public-preview', '--cluster.enabled'))
    }

    It 'refuses <Case> before any change' -TestCases @(
        @{
            Case = 'a receipt for another server'
            Arrange = { Save-State ([ordered] @{ agent_url = 'https://other.example'; mode = 'enroll'; instance_id = 'x'; flags = @() }) }
            Message = 'This installation belongs to a different server. Remove it with credential purge before moving it.'
        }
        @{
            Case = 'an Alloy service without a receipt'
            Arrange = { $script:serviceExists = $true }
            Message = 'The Alloy service already exists and is not owned by this installer. Migrate or remove that installation first.'
        }
        @{
            Case = 'a receipt whose bootstrap file is gone'
            Arrange = { Save-State ([ordered] @{ agent_url = $script:server.BaseUrl; mode = 'enroll'; instance_id = 'x'; flags = @() }) }
            Message = 'The saved Alloy bootstrap is missing. Remove the installation with credential purge and install again.'
        }
    ) {
        param($Case, $Arrange, $Message)
        . $Arrange
        { Install-Kind $script:run (New-AlloyProfile) } | Should -Throw -ExpectedMessage $Message
        Get-EnrollmentRequestCount | Should -Be 0
        $script:registryKey | Should -BeNullOrEmpty
        Should -Invoke Invoke-AlloyInstaller -Times 0 -Exactly
        $script:service.FailureActions | Should -BeFalse
        $script:removalEntries | Should -BeNullOrEmpty
    }

    It 'fails when the installer created no service, before the removal entry' {
        Mock Invoke-AlloyInstaller { 0 }
        { Install-Kind $script:run (New-AlloyProfile) } | Should -Throw -ExpectedMessage 'The Alloy installer did not create its service.'
        (ConvertFrom-Json (Get-ReceiptText)).version | Should -BeExactly '1.21.3'
        $script:removalEntries | Should -BeNullOrEmpty
    }

    It 'fails with the platform message when the service does not come up' {
        Mock Wait-AgentServiceRunning { throw 'Time-out interval elapsed.' }
        { Install-Kind $script:run (New-AlloyProfile) } | Should -Throw -ExpectedMessage 'Time-out interval elapsed.'
        $script:lines | Should -Not -Contain 'The service is running. Confirm its heartbeat in Fleet > Agents.'
        # The entry can remove the installation, but a deployment tool does not take it for one.
        $script:removalEntries[(Get-RemovalEntryKeyPath)].Contains('DisplayVersion') | Should -BeFalse
    }
}
