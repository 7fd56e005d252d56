BeforeAll {
    . (Join-Path $PSScriptRoot 'support' 'InstallScriptTestSupport.ps1')
    $script:filledScript = Get-FilledInstallScript
    . (Get-InstallScriptFunctions $script:filledScript)
    $script:run = New-SetupRun
    if (-not (Get-Command -Name Install-RemovalEntry -CommandType Function -ErrorAction SilentlyContinue)) {
        # Built beside this work; a definition is needed for the mock to replace.
        function Install-RemovalEntry { throw 'not available' }
    }

    # Real child processes, so that what they print takes the script's own output path. The
    # bootstrapper writes the runner on request; the runner and the Elastic agent note how they
    # were called and whether the receipt was there by then, and, like a careless agent, print
    # the token they were given.
    $script:fixtures = New-TestDirectory
    $script:fakeSetup = Join-Path $script:fixtures 'vellumcrest-setup'
    $script:fakeRunner = Join-Path $script:fixtures 'runner'
    $script:fakeElastic = Join-Path $script:fixtures 'elastic-agent.exe'
    [System.IO.File]::WriteAllText($script:fakeSetup, @'
#!/bin/sh
echo "setup $* token=${VELLUMCREST_ENROLLMENT_TOKEN-unset}" >> "$VC_TEST_CALLS"
[ "$1" = "--extract-runner" ] || exit 2
[ -z "$VC_TEST_SETUP_EXIT" ] || exit "$VC_TEST_SETUP_EXIT"
cp "$VC_TEST_RUNNER" "$2" && chmod +x "$2"
'@)
    [System.IO.File]::WriteAllText($script:fakeRunner, @'
#!/bin/sh
receipt=no; [ -f "$VC_TEST_RECEIPT" ] && receipt=yes
echo "runner $* token=${VELLUMCREST_ENROLLMENT_TOKEN-unset} receipt=$receipt" >> "$VC_TEST_CALLS"
if [ "$VELLUMCREST_STANDIN_ECHO_TOKEN" = 1 ]; then echo "enrolling with token $VELLUMCREST_ENROLLMENT_TOKEN"; fi
echo "runner note on standard error" >&2
exit "${VC_TEST_AGENT_EXIT:-0}"
'@)
    [System.IO.File]::WriteAllText($script:fakeElastic, @'
#!/bin/sh
for argument in "$@"; do echo "$argument"; done > "$VC_TEST_ELASTIC_ARGUMENTS"
receipt=no; [ -f "$VC_TEST_RECEIPT" ] && receipt=yes
echo "elastic $1 receipt=$receipt" >> "$VC_TEST_CALLS"
echo "Enrolled with token $6 into Fleet"
exit "${VC_TEST_AGENT_EXIT:-0}"
'@)
    & chmod +x $script:fakeSetup $script:fakeRunner $script:fakeElastic

    $script:testVariables = 'VELLUMCREST_SETUP_EXE', 'VELLUMCREST_ENROLLMENT_TOKEN', 'VELLUMCREST_STANDIN_ECHO_TOKEN',
        'VC_TEST_CALLS', 'VC_TEST_RUNNER', 'VC_TEST_SETUP_EXIT', 'VC_TEST_AGENT_EXIT', 'VC_TEST_ELASTIC_ARGUMENTS', 'VC_TEST_RECEIPT'
    $script:token = 'vce_Tok3n-secret'

    function New-DelegatedProfile([string] $Agent, [string] $Url = 'https://vc.example:8443/') {
        return [pscustomobject] @{ agent = $Agent; agent_url = $Url; enrollment_token = $script:token; format = 1; mode = 'enroll' }
    }

    function Use-Kind([string] $Agent) {
        Set-SetupRunKind $script:run $Agent (Get-AgentKind $Agent)
        $null = New-Item -ItemType Directory -Path $script:run.DataDir, $script:run.ProgramDir -Force
        $env:VC_TEST_RECEIPT = $script:run.StatePath
    }

    function Get-Calls {
        if (-not (Test-Path -LiteralPath $env:VC_TEST_CALLS)) {
            return @()
        }
        return @(Get-Content -LiteralPath $env:VC_TEST_CALLS)
    }

    function Test-TokenVariable {
        return $null -ne [System.Environment]::GetEnvironmentVariable('VELLUMCREST_ENROLLMENT_TOKEN')
    }
}

AfterAll {
    Remove-Item -LiteralPath $script:fixtures -Recurse -Force
}

Describe 'Install-Delegated' {
    BeforeEach {
        Enter-TestMachineFolders
        $env:VELLUMCREST_SETUP_EXE = $script:fakeSetup
        $env:VC_TEST_RUNNER = $script:fakeRunner
        $env:VC_TEST_CALLS = Join-Path $script:root 'calls.txt'
        $env:VC_TEST_ELASTIC_ARGUMENTS = Join-Path $script:root 'elastic-arguments.txt'
        $env:VELLUMCREST_STANDIN_ECHO_TOKEN = '1'
        $script:run.Payloads = ConvertFrom-Json -InputObject (ConvertTo-Json -Depth 4 -InputObject @{
            'elastic-agent' = @{ version = '9.5.5'; amd64 = @{ url = 'https://artifacts.example/elastic.zip'; algorithm = 'SHA512'; hash = 'ab' * 64; size = 1000 } }
        })

        # As the entry does before any install step.
        $script:run.Secrets.Clear()
        Add-Secret $script:token
        $script:lines = [System.Collections.Generic.List[string]]::new()
        $script:serviceExists = $false

        Mock Write-ConsoleLine { $script:lines.Add($Line) }
        . $script:UseFakeFileSecurity
        Mock Get-AgentService { if ($script:serviceExists) { [pscustomobject] @{ Name = $Name } } }
        Mock Get-Payload { $script:fakeElastic }
        # The removal entry as the machine would keep it: setup.exe and the key's values.
        . $script:UseFakeRemovalEntry
        Mock Install-RemovalEntry {
            $executable = Join-Path $script:run.ProgramDir 'setup.exe'
            [System.IO.File]::WriteAllText($executable, 'removal copy')
            Set-RemovalEntryKey (Get-RemovalEntryKeyPath) (Get-RemovalEntryValues $executable)
            $executable
        }
    }

    AfterEach {
        $env:ProgramData = $script:savedProgramData
        $env:ProgramFiles = $script:savedProgramFiles
        foreach ($name in $script:testVariables) {
            [System.Environment]::SetEnvironmentVariable($name, [System.Management.Automation.Language.NullString]::Value)
        }
        Remove-Item -LiteralPath $script:root -Recurse -Force
    }

    It 'extracts our agent, hands it the token in its environment for the install command only, and keeps a receipt without it' {
        Use-Kind 'vellumcrest-agent'
        $runner = Join-Path $script:run.ProgramDir 'vellumcrest-agent.exe'

        Install-Kind $script:run (New-DelegatedProfile 'vellumcrest-agent')

        Get-Calls | Should -Be @(
            "setup --extract-runner $runner --quiet token=unset",
            "runner install --server-url https://vc.example:8443/ token=$($script:token) receipt=yes")
        Test-TokenVariable | Should -BeFalse
        $script:lines | Should -Contain 'enrolling with token [redacted]'
        $script:lines | Should -Contain 'runner note on standard error'
        $script:lines[-1] | Should -BeExactly 'Installed. Confirm enrollment and health in Fleet > Agents.'
        $script:lines | Should -HaveCount 3
        [System.IO.File]::ReadAllText($script:run.StatePath) | Should -BeExactly '{"agent_url":"https://vc.example:8443/","mode":"enroll"}'
        Should -Invoke Install-RemovalEntry -Times 1 -Exactly
        Get-RemovalEntryVersion | Should -BeExactly '1.0.0-test'
        Test-RemovalEntry | Should -BeTrue
        Should -Invoke Get-Payload -Times 0 -Exactly
    }

    It 'removes the token variable after a failed install command, keeping the receipt and writing no removal entry' {
        Use-Kind 'vellumcrest-agent'
        [System.Environment]::SetEnvironmentVariable('VELLUMCREST_ENROLLMENT_TOKEN', 'inherited')
        $env:VC_TEST_AGENT_EXIT = '7'

        { Install-Kind $script:run (New-DelegatedProfile 'vellumcrest-agent') } | Should -Throw -ExpectedMessage 'A required operation failed (exit 7).'

        Test-TokenVariable | Should -BeFalse
        (Get-Calls)[-1] | Should -BeExactly "runner install --server-url https://vc.example:8443/ token=$($script:token) receipt=yes"
        # Whatever the failed command left is owned, so that a removal can take it away.
        [System.IO.File]::ReadAllText($script:run.StatePath) | Should -BeExactly '{"agent_url":"https://vc.example:8443/","mode":"enroll"}'
        Should -Invoke Install-RemovalEntry -Times 0 -Exactly
        # The extracted runner stays for the next attempt.
        Join-Path $script:run.ProgramDir 'vellumcrest-agent.exe' | Should -Exist
    }

    It 'repairs a <Agent> install whose own installer ended abnormally <Case>' -TestCases @(
        @{ Agent = 'vellumcrest-agent'; Case = 'before making its service'; ServiceMade = $false }
        @{ Agent = 'vellumcrest-agent'; Case = 'after making its service'; ServiceMade = $true }
        @{ Agent = 'elastic-agent'; Case = 'before making its service'; ServiceMade = $false }
        @{ Agent = 'elastic-agent'; Case = 'after making its service'; ServiceMade = $true }
    ) {
        param($Agent, $Case, $ServiceMade)
        Use-Kind $Agent
        $env:VC_TEST_AGENT_EXIT = '137'
        { Install-Kind $script:run (New-DelegatedProfile $Agent) } | Should -Throw -ExpectedMessage 'A required operation failed (exit 137).'
        $env:VC_TEST_AGENT_EXIT = $null
        $script:serviceExists = $ServiceMade
        $installs = @(Get-Calls | Where-Object { $_ -match '^(runner|elastic) install ' })
        $installs | Should -HaveCount 1
        $installs[0] | Should -BeLike '* receipt=yes'
        $script:lines.Clear()

        Install-Kind $script:run (New-DelegatedProfile $Agent)

        # Without the service its own installer runs again; with it, the installation stands and
        # only the way to remove it is added.
        @(Get-Calls | Where-Object { $_ -match '^(runner|elastic) install ' }) | Should -HaveCount (2 - [int] $ServiceMade)
        if ($ServiceMade) {
            $script:lines | Should -Be @(
                'The agent is already installed. Keeping its identity; upgrades use its existing management path.'
                'Restored the missing removal entry.')
        } else {
            $script:lines[-1] | Should -BeExactly 'Installed. Confirm enrollment and health in Fleet > Agents.'
        }
        Should -Invoke Install-RemovalEntry -Times 1 -Exactly
        Join-Path $script:run.ProgramDir 'setup.exe' | Should -Exist
        Test-RemovalEntry | Should -BeTrue
    }

    It 'runs no agent when the runner cannot be extracted' {
        Use-Kind 'vellumcrest-agent'
        $env:VC_TEST_SETUP_EXIT = '1'
        { Install-Kind $script:run (New-DelegatedProfile 'vellumcrest-agent') } | Should -Throw -ExpectedMessage 'A required operation failed (exit 1).'
        Get-Calls | Should -HaveCount 1
        Test-TokenVariable | Should -BeFalse
        Test-Path -LiteralPath $script:run.StatePath | Should -BeFalse
    }

    It 'gives Elastic Agent at <Url> its install command, "--insecure" last: <Insecure>' -TestCases @(
        @{ Url = 'http://127.0.0.1:8220'; Insecure = $true }
        @{ Url = 'http://[::1]:8220/fleet/'; Insecure = $true }
        @{ Url = 'https://fleet.example:8220'; Insecure = $false }
        @{ Url = 'HTTP://127.0.0.1:8220'; Insecure = $false }
    ) {
        param($Url, $Insecure)
        Use-Kind 'elastic-agent'

        Install-Kind $script:run (New-DelegatedProfile 'elastic-agent' $Url)

        $expected = @('install', '--non-interactive', '--url', $Url, '--enrollment-token', $script:token)
        if ($Insecure) {
            $expected += '--insecure'
        }
        @(Get-Content -LiteralPath $env:VC_TEST_ELASTIC_ARGUMENTS) | Should -Be $expected
        $script:lines | Should -Be @('Enrolled with token [redacted] into Fleet', 'Installed. Confirm enrollment and health in Fleet > Agents.')
        [System.IO.File]::ReadAllText($script:run.StatePath) | Should -BeExactly ('{{"agent_url":"{0}","mode":"enroll"}}' -f $Url)
        Should -Invoke Install-RemovalEntry -Times 1 -Exactly
        Get-RemovalEntryVersion | Should -BeExactly '9.5.5'
        Test-RemovalEntry | Should -BeTrue
        Should -Invoke Get-Payload -Times 1 -Exactly -ParameterFilter { $Kind -eq 'elastic-agent' }
    }

    It 'restores the removal entry of a working <Agent> installation when <Case>' -TestCases @(
        @{ Agent = 'vellumcrest-agent'; Case = 'setup.exe is gone'; Version = '1.0.0-test'; Break = { Remove-Item -LiteralPath (Join-Path $script:run.ProgramDir 'setup.exe') } }
        @{ Agent = 'elastic-agent'; Case = 'the key is gone'; Version = '9.5.5'; Break = { $script:removalEntries.Clear() } }
        @{ Agent = 'vellumcrest-agent'; Case = 'the key lost its quiet command'; Version = '1.0.0-test'; Break = { $script:removalEntries[(Get-RemovalEntryKeyPath)].Remove('QuietUninstallString') } }
        @{ Agent = 'elastic-agent'; Case = 'the key runs another program'; Version = '9.5.5'; Break = { $script:removalEntries[(Get-RemovalEntryKeyPath)]['UninstallString'] = '"C:\elsewhere\setup.exe" --uninstall elastic-agent' } }
        @{ Agent = 'vellumcrest-agent'; Case = 'the key has no version'; Version = '1.0.0-test'; Break = { $script:removalEntries[(Get-RemovalEntryKeyPath)].Remove('DisplayVersion') } }
    ) {
        param($Agent, $Case, $Version, $Break)
        Use-Kind $Agent
        Install-Kind $script:run (New-DelegatedProfile $Agent)
        $script:serviceExists = $true
        . $Break
        $calls = Get-Calls
        $script:lines.Clear()

        Install-Kind $script:run (New-DelegatedProfile $Agent)

        $script:lines | Should -Be @(
            'The agent is already installed. Keeping its identity; upgrades use its existing management path.'
            'Restored the missing removal entry.')
        Get-Calls | Should -Be $calls
        Should -Invoke Install-RemovalEntry -Times 2 -Exactly
        Get-RemovalEntryVersion | Should -BeExactly $Version
        Test-RemovalEntry | Should -BeTrue
    }

    It 'writes only the already-installed line for a second install of <Agent> and changes nothing' -TestCases @(
        @{ Agent = 'vellumcrest-agent' }
        @{ Agent = 'elastic-agent' }
    ) {
        param($Agent)
        Use-Kind $Agent
        Install-Kind $script:run (New-DelegatedProfile $Agent)
        $script:serviceExists = $true
        $receipt = Get-Item -LiteralPath $script:run.StatePath
        $written = [DateTime]::new(2020, 1, 1, 0, 0, 0, [DateTimeKind]::Utc)
        $receipt.LastWriteTimeUtc = $written
        # An entry shown with the version of an earlier catalog is still whole.
        $script:removalEntries[(Get-RemovalEntryKeyPath)]['DisplayVersion'] = '0.9.0'
        $calls = Get-Calls
        $script:lines.Clear()

        Install-Kind $script:run (New-DelegatedProfile $Agent 'HTTPS://VC.EXAMPLE:8443/')

        $script:lines | Should -Be @('The agent is already installed. Keeping its identity; upgrades use its existing management path.')
        Get-Calls | Should -Be $calls
        (Get-Item -LiteralPath $script:run.StatePath).LastWriteTimeUtc | Should -Be $written
        Should -Invoke Install-RemovalEntry -Times 1 -Exactly
        Should -Invoke Get-Payload -Times ([int] ($Agent -eq 'elastic-agent')) -Exactly
    }

    It 'refuses <Case> before running anything' -TestCases @(
        @{ Case = 'a receipt for another server'; Service = $true; Message = 'This agent is already installed for another server.' }
        @{ Case = 'a receipt for another server without a service'; Service = $false; Message = 'This agent is already installed for another server.' }
        @{ Case = 'a service without a receipt'; Service = $true; Receipt = $false; Message = 'An existing agent service must be migrated before this installer can manage it.' }
    ) {
        param($Case, $Service, $Message, $Receipt = $true)
        Use-Kind 'vellumcrest-agent'
        if ($Receipt) {
            Save-State ([ordered] @{ agent_url = 'https://other.example/'; mode = 'enroll' })
        }
        $script:serviceExists = $Service

        { Install-Kind $script:run (New-DelegatedProfile 'vellumcrest-agent') } | Should -Throw -ExpectedMessage $Message

        Get-Calls | Should -BeNullOrEmpty
        Should -Invoke Install-RemovalEntry -Times 0 -Exactly
    }

    It 'installs again over its own receipt when the service is gone' {
        Use-Kind 'vellumcrest-agent'
        Save-State ([ordered] @{ agent_url = 'https://VC.example:8443/'; mode = 'enroll' })

        Install-Kind $script:run (New-DelegatedProfile 'vellumcrest-agent')

        Get-Calls | Should -HaveCount 2
        [System.IO.File]::ReadAllText($script:run.StatePath) | Should -BeExactly '{"agent_url":"https://vc.example:8443/","mode":"enroll"}'
        Should -Invoke Install-RemovalEntry -Times 1 -Exactly
    }
}

Describe 'our agent installed by the whole script as the bootstrapper runs it' {
    BeforeAll {
        # Stand-ins for the Windows-only calls; the lock is replaced too, so that parallel runs
        # of other suites never meet this one.
        $script:preamble = $script:FakeFileSecurityPreamble + "`n" + @'
function global:Test-Nothing { param($Path) }
function global:Test-Lock { param($Name) 'lock' }
function global:Test-NoService { param($Name) }
function global:Test-FakeRemovalEntry { Write-Log 'removal entry'; 'setup.exe' }
function global:Test-FakeRemovalEntryVersion { param($Version) Write-Log "removal entry version $Version" }
Set-Alias -Name Enter-SetupLock -Value Test-Lock -Scope Global
Set-Alias -Name Clear-RemovalEntryVersion -Value Test-Nothing -Scope Global
Set-Alias -Name Set-RemovalEntryVersion -Value Test-FakeRemovalEntryVersion -Scope Global
Set-Alias -Name Exit-SetupLock -Value Test-Nothing -Scope Global
Set-Alias -Name Get-AgentService -Value Test-NoService -Scope Global
Set-Alias -Name Install-RemovalEntry -Value Test-FakeRemovalEntry -Scope Global
'@
    }

    BeforeEach {
        $script:root = New-TestDirectory
        $script:environment = @{
            ProgramData = Join-Path $script:root 'ProgramData'
            ProgramFiles = Join-Path $script:root 'Program Files'
            VELLUMCREST_SETUP_EXE = $script:fakeSetup
            VELLUMCREST_STANDIN_ECHO_TOKEN = '1'
            VC_TEST_RUNNER = $script:fakeRunner
            VC_TEST_CALLS = Join-Path $script:root 'calls.txt'
            VC_TEST_RECEIPT = Join-Path $script:root 'ProgramData' 'Vellumcrest' 'vellumcrest-agent' 'installation.json'
        }
    }

    AfterEach {
        Remove-Item -LiteralPath $script:root -Recurse -Force
    }

    It 'runs to "Setup finished." with the echoed token redacted and the command line unwritten' {
        $installerProfile = @{ agent = 'vellumcrest-agent'; agent_url = 'http://127.0.0.1:8443'; enrollment_token = $script:token; format = 1; mode = 'enroll' }
        $run = Start-InstallScriptProcess -Script $script:filledScript -Request @{ action = 'install'; agent = 'vellumcrest-agent'; profile = $installerProfile } `
            -Preamble $script:preamble -Environment $script:environment

        $result = Wait-InstallScriptProcess $run

        $result.ExitCode | Should -Be 0
        $result.Lines[0] | Should -BeExactly 'Vellumcrest Agent setup for Windows amd64.'
        $result.Lines | Should -Contain 'enrolling with token [redacted]'
        $result.Lines[-4..-1] | Should -Be @('removal entry', 'Installed. Confirm enrollment and health in Fleet > Agents.', 'removal entry version 1.0.0-test', 'Setup finished.')
        ($result.Lines -join "`n") + $result.Errors | Should -Not -Match 'vce_Tok3n|--server-url'
        $calls = @(Get-Content -LiteralPath $script:environment.VC_TEST_CALLS)
        $calls[-1] | Should -BeExactly "runner install --server-url http://127.0.0.1:8443 token=$($script:token) receipt=yes"
        $receipt = Join-Path $script:environment.ProgramData 'Vellumcrest' 'vellumcrest-agent' 'installation.json'
        [System.IO.File]::ReadAllText($receipt) | Should -BeExactly '{"agent_url":"http://127.0.0.1:8443","mode":"enroll"}'
    }
}
