BeforeAll {
    . (Join-Path $PSScriptRoot 'support' 'InstallScriptTestSupport.ps1')
    . (Get-InstallScriptFunctions (Get-FilledInstallScript))
    $script:run = New-SetupRun

    $script:collectorToken = 'vct_Collector-Secret_42'
    $script:enrollmentToken = 'enroll-Secret-7'
    $script:removedLine = 'Removed the service and agent binaries. The remaining setup.exe can be deleted after this window closes.'
    $script:retainedLine = 'Protected enrollment state was retained for repair. Use --purge to remove credentials.'

    function Use-Kind([string] $Kind) {
        Set-SetupRunKind $script:run $Kind (Get-AgentKind $Kind)
    }

    function Assert-MachineUntouched {
        $script:tasks.Count | Should -Be 2
        $script:services.ContainsKey($script:run.ServiceName) | Should -BeTrue
        $script:removalEntries.ContainsKey((Get-RemovalEntryKeyPath)) | Should -BeTrue
    }

    function Save-TestReceipt {
        $null = New-Item -ItemType Directory -Path $script:run.DataDir -Force
        $receipt = @{ agent_url = 'https://vc.example'; mode = 'enroll'; token = $script:collectorToken; instance_id = 'i-1' }
        [System.IO.File]::WriteAllText($script:run.StatePath, (ConvertTo-Json -InputObject $receipt -Compress))
    }

    function New-ProgramDirectoryFixture {
        # The removal executable in other letter case, agent files, hidden items, and links that
        # lead out of the directory to things that must survive.
        $outside = Join-Path $script:root 'outside'
        $null = New-Item -ItemType Directory -Path (Join-Path $outside 'shared') -Force
        [System.IO.File]::WriteAllText((Join-Path $outside 'shared' 'precious.txt'), 'keep')
        [System.IO.File]::WriteAllText((Join-Path $outside 'notes.txt'), 'keep')

        $program = $script:run.ProgramDir
        $null = New-Item -ItemType Directory -Path (Join-Path $program '1.40.2' 'deeper') -Force
        $null = New-Item -ItemType Directory -Path (Join-Path $program '.hidden-dir') -Force
        [System.IO.File]::WriteAllText((Join-Path $program 'SETUP.exe'), 'removal executable')
        [System.IO.File]::WriteAllText((Join-Path $program '1.40.2' 'telegraf.exe'), 'agent')
        [System.IO.File]::WriteAllText((Join-Path $program '1.40.2' 'deeper' 'LICENSE'), 'licence')
        [System.IO.File]::WriteAllText((Join-Path $program '.hidden-dir' 'state'), 'hidden')
        [System.IO.File]::WriteAllText((Join-Path $program '.hidden'), 'hidden')
        [System.IO.File]::WriteAllText((Join-Path $program 'vellumcrest-agent.exe'), 'runner')
        $readOnly = Join-Path $program 'read-only.txt'
        [System.IO.File]::WriteAllText($readOnly, 'read only')
        Set-ItemProperty -LiteralPath $readOnly -Name IsReadOnly -Value $true
        $null = New-Item -ItemType SymbolicLink -Path (Join-Path $program 'shared') -Target (Join-Path $outside 'shared')
        $null = New-Item -ItemType SymbolicLink -Path (Join-Path $program '1.40.2' 'shared-inside') -Target (Join-Path $outside 'shared')
        $null = New-Item -ItemType SymbolicLink -Path (Join-Path $program 'notes.txt') -Target (Join-Path $outside 'notes.txt')
        $null = New-Item -ItemType SymbolicLink -Path (Join-Path $program 'dangling') -Target (Join-Path $outside 'missing')
    }

    function New-ElasticExecutable {
        # Where Elastic Agent's own installer puts itself.
        $path = Join-Path $env:ProgramFiles 'Elastic' 'Agent' 'elastic-agent.exe'
        $null = New-Item -ItemType Directory -Path (Split-Path -Parent $path) -Force
        [System.IO.File]::WriteAllText($path, 'elastic agent')
        return $path
    }

    function Get-ProgramDirectoryNames {
        return @((New-Object System.IO.DirectoryInfo -ArgumentList $script:run.ProgramDir).GetFileSystemInfos() | ForEach-Object { $_.Name })
    }

    function Assert-OutsideUntouched {
        [System.IO.File]::ReadAllText((Join-Path $script:root 'outside' 'shared' 'precious.txt')) | Should -BeExactly 'keep'
        [System.IO.File]::ReadAllText((Join-Path $script:root 'outside' 'notes.txt')) | Should -BeExactly 'keep'
    }

    function Format-Call([string] $Command, [string[]] $Arguments) {
        # One recorded call; each argument in angle brackets, so that its bounds show.
        return (@($Command) + @($Arguments | ForEach-Object { "<$_>" })) -join ' '
    }
}

Describe 'Remove-Agent' {
    BeforeAll {
        function Use-Kind([string] $Kind) {
            # The kind as an install leaves it on the test's machine.
            Set-SetupRunKind $script:run $Kind (Get-AgentKind $Kind)
            $null = $script:tasks.Add($script:run.TaskName)
            $null = $script:tasks.Add($script:run.WatchdogName)
            $script:services[$script:run.ServiceName] = 'Running'
            $null = $script:eventSources.Add($script:run.ServiceName)
            $script:removalEntries[(Get-RemovalEntryKeyPath)] = [ordered] @{ DisplayName = 'installed'; DisplayVersion = '1.0.0' }
        }
    }

    BeforeEach {
        Enter-TestMachineFolders
        $script:run.Secrets.Clear()
        $script:lines = [System.Collections.Generic.List[string]]::new()
        Mock Write-ConsoleLine { $script:lines.Add($Line) }
        # A machine with the kind's tasks, its service (running), its removal entry and its
        # event source. The agents' own uninstallers remove their service and note how they ran;
        # the service manager deletes only a stopped service.
        $script:tasks = [System.Collections.Generic.HashSet[string]]::new()
        $script:services = @{}
        $script:eventSources = [System.Collections.Generic.HashSet[string]]::new()
        $script:agentUninstalls = [System.Collections.Generic.List[string]]::new()
        . $script:UseFakeRemovalEntry
        Mock Unregister-MinuteTask { $null = $script:tasks.Remove($Name) }
        Mock Get-AgentService {
            if ($script:services.ContainsKey($Name)) {
                [pscustomobject] @{ Name = $Name; Status = $script:services[$Name] }
            }
        }
        Mock Stop-AgentService { $script:services[$Name] = 'Stopped' }
        Mock Get-SystemProgramPath { 'C:\Windows\System32\' + $Name }
        Mock Invoke-Checked {
            if ($FilePath -eq 'C:\Windows\System32\sc.exe' -and $ArgumentList[0] -eq 'delete') {
                if ($script:services[$ArgumentList[1]] -ne 'Stopped') {
                    throw 'The service was not stopped before its deletion.'
                }
                $script:services.Remove($ArgumentList[1])
                return
            }
            $script:agentUninstalls.Add((Format-Call $FilePath $ArgumentList))
            $script:services.Remove($script:run.ServiceName)
        }
        Mock Start-WaitedProcess {
            $script:agentUninstalls.Add((Format-Call $FilePath $ArgumentText))
            $script:services.Remove('Alloy')
            0
        }
        Mock Test-EventLogSource { $script:eventSources.Contains($Name) }
        Mock Remove-EventLogSource { $null = $script:eventSources.Remove($Name) }
    }

    AfterEach {
        Exit-TestMachineFolders
    }

    It 'fails without a receipt and changes nothing for <Agent>' -TestCases @(
        @{ Agent = 'telegraf' }
        @{ Agent = 'alloy' }
    ) {
        param($Agent)
        Use-Kind $Agent
        New-ProgramDirectoryFixture
        $before = Get-ProgramDirectoryNames

        { Remove-Agent $script:run $true } | Should -Throw -ExpectedMessage 'No installation owned by Vellumcrest Setup was found.'

        Assert-MachineUntouched
        $script:services[$script:run.ServiceName] | Should -Be 'Running'
        $script:eventSources.Count | Should -Be 1
        $script:agentUninstalls | Should -BeNullOrEmpty
        Get-ProgramDirectoryNames | Should -Be $before
        $script:lines | Should -BeNullOrEmpty
    }

    It 'removes <Agent>, leaving only the removal executable (purge <Purge>)' -TestCases @(
        @{ Agent = 'telegraf'; Purge = $false; Uninstalls = @() }
        @{ Agent = 'vector'; Purge = $true; Uninstalls = @() }
        @{ Agent = 'elastic-agent'; Purge = $false; Uninstalls = @('{elastic-exe} <uninstall> <--force>') }
        @{ Agent = 'vellumcrest-agent'; Purge = $false; Uninstalls = @('{runner-exe} <uninstall>') }
        @{ Agent = 'vellumcrest-agent'; Purge = $true; Uninstalls = @('{runner-exe} <uninstall> <--purge>') }
        @{ Agent = 'alloy'; Purge = $true; Uninstalls = @('{alloy-uninstaller} </S _?={alloy-dir}>') }
    ) {
        param($Agent, $Purge, $Uninstalls)
        Use-Kind $Agent
        Save-TestReceipt
        $null = Read-State
        New-ProgramDirectoryFixture
        $alloyDir = Join-Path $env:ProgramFiles 'GrafanaLabs' 'Alloy'
        $null = New-Item -ItemType Directory -Path (Join-Path $alloyDir 'leftover') -Force
        [System.IO.File]::WriteAllText((Join-Path $alloyDir 'uninstall.exe'), 'uninstaller')
        $dataLink = Join-Path $script:run.DataDir 'data-link'
        $null = New-Item -ItemType SymbolicLink -Path $dataLink -Target (Join-Path $script:root 'outside' 'shared')
        New-ElasticExecutable

        Remove-Agent $script:run $Purge

        $paths = @{
            '{elastic-exe}' = Join-Path $env:ProgramFiles 'Elastic' 'Agent' 'elastic-agent.exe'
            '{runner-exe}' = Join-Path $script:run.ProgramDir 'vellumcrest-agent.exe'
            '{alloy-uninstaller}' = Join-Path $alloyDir 'uninstall.exe'
            '{alloy-dir}' = $alloyDir
        }
        $expectedUninstalls = @(foreach ($call in $Uninstalls) {
                foreach ($name in $paths.Keys) {
                    $call = $call.Replace($name, $paths[$name])
                }
                $call
            })
        $script:agentUninstalls | Should -Be $expectedUninstalls
        $script:tasks | Should -BeNullOrEmpty
        $script:services | Should -BeNullOrEmpty
        $script:removalEntries | Should -BeNullOrEmpty
        # Telegraf's event log source is ours; the other kinds' sources are none of ours.
        $script:eventSources.Contains($script:run.ServiceName) | Should -Be ($Agent -ne 'telegraf')
        Get-ProgramDirectoryNames | Should -Be @('SETUP.exe')
        [System.IO.File]::ReadAllText((Join-Path $script:run.ProgramDir 'SETUP.exe')) | Should -BeExactly 'removal executable'
        Assert-OutsideUntouched
        [System.IO.Directory]::Exists($script:run.DataDir) | Should -Be (-not $Purge)
        if ($Purge) {
            $script:lines | Should -Be @($script:removedLine)
        } else {
            Test-Path -LiteralPath $script:run.StatePath | Should -BeTrue
            $script:lines | Should -Be @($script:removedLine, $script:retainedLine)
        }
        # Alloy's directory goes with its uninstaller; for other kinds it is none of ours.
        [System.IO.Directory]::Exists($alloyDir) | Should -Be ($Agent -ne 'alloy')
        ($script:agentUninstalls + $script:lines) -join "`n" | Should -Not -Match ([regex]::Escape($script:collectorToken))
    }

    It 'removes a collector whose service is already gone' {
        Use-Kind 'vector'
        Save-TestReceipt
        New-ProgramDirectoryFixture
        $script:services.Clear()

        Remove-Agent $script:run $false

        $script:tasks | Should -BeNullOrEmpty
        $script:removalEntries | Should -BeNullOrEmpty
        $script:agentUninstalls | Should -BeNullOrEmpty
        Get-ProgramDirectoryNames | Should -Be @('SETUP.exe')
        $script:lines | Should -Be @($script:removedLine, $script:retainedLine)
    }

    It 'removes <Agent> whose executable is <Executable> and whose service is <Service>, by <Way>' -TestCases @(
        @{ Agent = 'elastic-agent'; Executable = 'gone'; Service = 'gone'; Way = 'skipping its uninstall command' }
        @{ Agent = 'vellumcrest-agent'; Executable = 'gone'; Service = 'gone'; Way = 'skipping its uninstall command' }
        @{ Agent = 'elastic-agent'; Executable = 'gone'; Service = 'there'; Way = 'deleting the service' }
        @{ Agent = 'vellumcrest-agent'; Executable = 'gone'; Service = 'there'; Way = 'deleting the service' }
        @{ Agent = 'elastic-agent'; Executable = 'there'; Service = 'gone'; Way = 'its uninstall command' }
        @{ Agent = 'vellumcrest-agent'; Executable = 'there'; Service = 'gone'; Way = 'its uninstall command' }
    ) {
        param($Agent, $Executable, $Service, $Way)
        Use-Kind $Agent
        Save-TestReceipt
        New-ProgramDirectoryFixture
        $serviceName = (Get-AgentKind $Agent).ServiceName
        if ($Agent -eq 'elastic-agent') {
            $agentExe = New-ElasticExecutable
            $arguments = '<uninstall> <--force>'
        } else {
            $agentExe = Join-Path $script:run.ProgramDir 'vellumcrest-agent.exe'
            $arguments = '<uninstall> <--purge>'
        }
        if ($Executable -eq 'gone') {
            Remove-Item -LiteralPath $agentExe
        }
        if ($Service -eq 'gone') {
            $script:services.Clear()
        }

        Remove-Agent $script:run $true

        $uninstalls = @(if ($Way -eq 'its uninstall command') { "$agentExe $arguments" })
        $script:agentUninstalls | Should -Be $uninstalls
        $script:services | Should -BeNullOrEmpty
        $script:tasks | Should -BeNullOrEmpty
        $script:removalEntries | Should -BeNullOrEmpty
        $agentLine = switch ($Way) {
            'skipping its uninstall command' { @("Skipped the agent's own uninstall command: $agentExe and the $serviceName service are already gone.") }
            'deleting the service' { @("$agentExe is gone, so the agent's own uninstall command cannot run. Deleting the $serviceName service instead.") }
            'its uninstall command' { @() }
        }
        $script:lines | Should -Be (@($agentLine) + @($script:removedLine))
        Get-ProgramDirectoryNames | Should -Be @('SETUP.exe')
        Test-Path -LiteralPath $script:run.DataDir | Should -BeFalse
    }

    It 'leaves a Telegraf event log source alone that is not there' {
        Use-Kind 'telegraf'
        Save-TestReceipt
        $script:eventSources.Clear()
        Remove-Agent $script:run $false
        $script:eventSources | Should -BeNullOrEmpty
        $script:lines | Should -Be @($script:removedLine, $script:retainedLine)
    }

    It 'removes an Alloy installation without its uninstaller from the list and the program directory only' {
        Use-Kind 'alloy'
        Save-TestReceipt
        New-ProgramDirectoryFixture
        $alloyDir = Join-Path $env:ProgramFiles 'GrafanaLabs' 'Alloy'
        $null = New-Item -ItemType Directory -Path $alloyDir -Force
        [System.IO.File]::WriteAllText((Join-Path $alloyDir 'alloy-windows-amd64.exe'), 'alloy')

        Remove-Agent $script:run $false

        $script:agentUninstalls | Should -BeNullOrEmpty
        Test-Path -LiteralPath (Join-Path $alloyDir 'alloy-windows-amd64.exe') | Should -BeTrue
        $script:removalEntries | Should -BeNullOrEmpty
        Get-ProgramDirectoryNames | Should -Be @('SETUP.exe')
    }

    It 'stops at a failed <Case>, keeping the entry, the files and the data' -TestCases @(
        @{ Case = 'Alloy uninstaller'; Agent = 'alloy'; Message = 'The Alloy uninstaller failed (exit 3).' }
        @{ Case = 'service deletion'; Agent = 'telegraf'; Message = 'A required operation failed (exit 1072).' }
    ) {
        param($Case, $Agent, $Message)
        Use-Kind $Agent
        Save-TestReceipt
        New-ProgramDirectoryFixture
        $alloyDir = Join-Path $env:ProgramFiles 'GrafanaLabs' 'Alloy'
        $null = New-Item -ItemType Directory -Path $alloyDir -Force
        [System.IO.File]::WriteAllText((Join-Path $alloyDir 'uninstall.exe'), 'uninstaller')
        Mock Start-WaitedProcess { 3 }
        Mock Invoke-Checked { throw 'A required operation failed (exit 1072).' }
        $before = Get-ProgramDirectoryNames

        { Remove-Agent $script:run $true } | Should -Throw -ExpectedMessage $Message

        $script:tasks | Should -BeNullOrEmpty
        $script:removalEntries.ContainsKey((Get-RemovalEntryKeyPath)) | Should -BeTrue
        Get-ProgramDirectoryNames | Should -Be $before
        Test-Path -LiteralPath $script:run.StatePath | Should -BeTrue
        Test-Path -LiteralPath $alloyDir | Should -BeTrue
        $script:lines | Should -BeNullOrEmpty
    }
}

Describe 'the uninstall action through the entry' {
    BeforeAll {
        Mock Enter-SetupLock { 'lock' }
        Mock Exit-SetupLock {}
        . $script:UseFakeFileSecurity
    }

    BeforeEach {
        Enter-TestMachineFolders
        $script:lines = [System.Collections.Generic.List[string]]::new()
        Mock Write-ConsoleLine { $script:lines.Add($Line) }
        Mock Unregister-MinuteTask {}
        Mock Get-AgentService {}
        Mock Remove-RemovalEntryKey {}
        Mock Test-EventLogSource { $false }
    }

    AfterEach {
        Exit-TestMachineFolders
    }

    It 'ends with exit code 1 and changes nothing without a receipt' {
        Invoke-SetupRequest ([pscustomobject] @{ action = 'uninstall'; agent = 'vector'; purge = $true }) | Should -Be 1
        $script:lines | Should -Be @(
            'Vector setup for Windows amd64.'
            'Setup failed: No installation owned by Vellumcrest Setup was found.'
            $script:failureAdvice
        )
        Should -Invoke Unregister-MinuteTask -Times 0 -Exactly
        Should -Invoke Remove-RemovalEntryKey -Times 0 -Exactly
    }

    It 'purges the data directory and ends with the removal line alone' {
        Use-Kind 'vector'
        Save-TestReceipt
        Invoke-SetupRequest ([pscustomobject] @{ action = 'uninstall'; agent = 'vector'; purge = $true }) | Should -Be 0
        $script:lines | Should -Be @('Vector setup for Windows amd64.', $script:removedLine, 'Setup finished.')
        Test-Path -LiteralPath (Join-Path $env:ProgramData 'Vellumcrest' 'vector') | Should -BeFalse
        Test-Path -LiteralPath (Join-Path $env:ProgramFiles 'Vellumcrest' 'vector') -PathType Container | Should -BeTrue
    }
}

Describe 'Install-RemovalEntry' {
    BeforeEach {
        $script:root = New-TestDirectory
        $script:savedProgramData = $env:ProgramData
        $script:savedProgramFiles = $env:ProgramFiles
        $script:savedSetupExe = $env:VELLUMCREST_SETUP_EXE
        $env:ProgramData = Join-Path $script:root 'ProgramData'
        $env:ProgramFiles = Join-Path $script:root 'Program Files'
        # A stand-in bootstrapper: records its arguments one a line and writes the copy.
        $script:argumentLog = Join-Path $script:root 'arguments.txt'
        $env:VELLUMCREST_SETUP_EXE = Join-Path $script:root 'vellumcrest-setup'
        $stub = "#!/bin/sh`nprintf '%s\n' `"`$@`" > '$($script:argumentLog)'`n[ -n `"`$VC_TEST_EXIT`" ] && exit `"`$VC_TEST_EXIT`"`nprintf 'copy' > `"`$2`"`n"
        [System.IO.File]::WriteAllText($env:VELLUMCREST_SETUP_EXE, $stub)
        & chmod +x $env:VELLUMCREST_SETUP_EXE
        $script:run.Secrets.Clear()
        Add-Secret $script:enrollmentToken
        $script:lines = [System.Collections.Generic.List[string]]::new()
        Mock Write-ConsoleLine { $script:lines.Add($Line) }
        . $script:UseFakeRemovalEntry
        $script:entrySteps = [System.Collections.Generic.List[string]]::new()
        $script:removalEntryStep = { param($Step) $script:entrySteps.Add($Step) }
    }

    AfterEach {
        $env:ProgramData = $script:savedProgramData
        $env:ProgramFiles = $script:savedProgramFiles
        $env:VELLUMCREST_SETUP_EXE = $script:savedSetupExe
        $env:VC_TEST_EXIT = $null
        Remove-Item -LiteralPath $script:root -Recurse -Force
    }

    It 'writes the removal executable and the entry for <Agent>, the version last and only when asked' -TestCases @(
        @{ Agent = 'vector'; Label = 'Vector'; Version = '0.60.0' }
        @{ Agent = 'vellumcrest-agent'; Label = 'Vellumcrest Agent'; Version = '1.0.0-test' }
    ) {
        param($Agent, $Label, $Version)
        Use-Kind $Agent
        $null = New-Item -ItemType Directory -Path $script:run.ProgramDir -Force
        $executable = Join-Path $script:run.ProgramDir 'setup.exe'
        $keyPath = "HKLM:\SOFTWARE\Microsoft\Windows\CurrentVersion\Uninstall\Vellumcrest-$Agent"
        # The entry of an earlier installation, with a value of its own.
        $script:removalEntries[$keyPath] = [ordered] @{ DisplayVersion = '0.1.0'; UninstallString = 'old'; Comments = 'earlier' }

        $result = Install-RemovalEntry

        $result | Should -BeExactly $executable
        [System.IO.File]::ReadAllText($executable) | Should -BeExactly 'copy'
        [System.IO.File]::ReadAllLines($script:argumentLog) | Should -Be @('--write-uninstaller', $executable, '--quiet')
        # The version goes first, so that no moment shows it beside commands being rewritten; the
        # key is then made anew and every other value written, the commands before the name.
        $script:entrySteps | Should -Be @(
            'Remove-RemovalEntryValue DisplayVersion'
            'New-RemovalEntryKey'
            'Set-RemovalEntryValue UninstallString'
            'Set-RemovalEntryValue QuietUninstallString'
            'Set-RemovalEntryValue InstallLocation'
            'Set-RemovalEntryValue Publisher'
            'Set-RemovalEntryValue NoModify'
            'Set-RemovalEntryValue NoRepair'
            'Set-RemovalEntryValue DisplayName'
        )
        $script:removalEntries.Keys | Should -Be @($keyPath)
        Test-RemovalEntryCommands | Should -BeTrue
        Test-RemovalEntry | Should -BeFalse
        Get-RemovalEntryVersion | Should -BeNullOrEmpty

        Set-RemovalEntryVersion $Version

        $script:entrySteps[-1] | Should -Be 'Set-RemovalEntryValue DisplayVersion'
        $script:removalEntries[$keyPath].GetEnumerator() | ForEach-Object { '{0} {1}' -f $_.Key, $_.Value } | Should -Be @(
            "UninstallString `"$executable`" --uninstall $Agent"
            "QuietUninstallString `"$executable`" --uninstall $Agent --quiet"
            "InstallLocation $($script:run.ProgramDir)"
            'Publisher Tessevane'
            'NoModify 1'
            'NoRepair 1'
            "DisplayName $Label (Vellumcrest)"
            "DisplayVersion $Version"
        )
        $script:removalEntries[$keyPath]['NoModify'] | Should -BeOfType [int]
        Test-RemovalEntry | Should -BeTrue
        [System.IO.File]::ReadAllText($script:argumentLog) | Should -Not -Match ([regex]::Escape($script:enrollmentToken))
    }

    It 'restores the version of <Case>' -TestCases @(
        @{ Case = 'a whole entry'; Break = {}; Restored = '1.39.0' }
        @{ Case = 'an entry cut short while it was written again'; Break = { $script:removalEntries[(Get-RemovalEntryKeyPath)].Remove('QuietUninstallString') }; Restored = '1.39.0' }
        @{ Case = 'no entry, after setup.exe was lost'; Break = { Remove-Item -LiteralPath (Join-Path $script:run.ProgramDir 'setup.exe'); $script:removalEntries.Clear() }; Restored = $null }
    ) {
        param($Case, $Break, $Restored)
        Use-Kind 'telegraf'
        $null = New-Item -ItemType Directory -Path $script:run.ProgramDir -Force
        $null = Install-RemovalEntry
        . $Break

        Restore-RemovalEntryVersion '1.39.0'

        Get-RemovalEntryVersion | Should -Be $Restored
        if ($null -ne $Restored) {
            Test-RemovalEntry | Should -BeTrue
        }
    }

    It 'writes no entry when the removal executable cannot be written' {
        Use-Kind 'telegraf'
        $env:VC_TEST_EXIT = '4'
        { Install-RemovalEntry } | Should -Throw -ExpectedMessage 'A required operation failed (exit 4).'
        $script:removalEntries.Count | Should -Be 0
    }
}

Describe 'removing trees deeper than 260 characters' {
    BeforeEach {
        $script:root = New-TestDirectory
        # Windows PowerShell keeps the 260-character limit for paths without the extended form.
        Mock Get-ExtendedPath { $Path }
        $script:deep = $script:root
        foreach ($level in 1..12) {
            $script:deep = Join-Path $script:deep ('level-{0:00}-{1}' -f $level, ('d' * 20))
        }
        $null = New-Item -ItemType Directory -Path $script:deep
        [System.IO.File]::WriteAllText((Join-Path $script:deep 'agent.dll'), 'x')
        $script:deep.Length | Should -BeGreaterThan 260
    }

    AfterEach {
        Remove-Item -LiteralPath $script:root -Recurse -Force -ErrorAction SilentlyContinue
    }

    It 'removes the whole tree, walked from the extended form of its top' {
        $top = Join-Path $script:root 'level-01-dddddddddddddddddddd'
        Remove-ItemTree $top
        Test-Path -LiteralPath $top | Should -BeFalse
        Should -Invoke Get-ExtendedPath -ParameterFilter { $Path -eq $top } -Times 1 -Exactly
    }

    It 'empties a directory but for the kept name, walked from its extended form' {
        [System.IO.File]::WriteAllText((Join-Path $script:root 'SETUP.exe'), 'kept')
        Clear-DirectoryExcept $script:root 'setup.exe'
        (Get-ChildItem -LiteralPath $script:root -Force).Name | Should -Be @('SETUP.exe')
        Should -Invoke Get-ExtendedPath -ParameterFilter { $Path -eq $script:root } -Times 1 -Exactly
    }
}
