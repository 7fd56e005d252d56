# Deployment tools detect an installation by its removal entry's DisplayVersion. Here every step
# of an install of every kind fails in turn, and in turn the run is killed right before it, on a
# machine made of stand-ins for the platform calls. After each such run the entry has the version
# only beside the commands that remove the agent, a first install that did not complete has none,
# a failed upgrade that put the previous service back shows the previous version, a failed run
# leaves no temporary folder, and the same installer run again ends with 0, a complete entry and
# no temporary folder of any earlier run.

BeforeAll {
    . (Join-Path $PSScriptRoot 'support' 'InstallScriptTestSupport.ps1')
    . (Get-InstallScriptFunctions (Get-FilledInstallScript))
    $script:run = New-SetupRun

    $script:writePrivateForReal = ${function:Write-Private}
    $script:savedSetupExe = $env:VELLUMCREST_SETUP_EXE
    $env:VELLUMCREST_SETUP_EXE = 'C:\setup\vellumcrest-setup.exe'

    # The catalog installed first, and the one an upgrade brings. Each installer runs with a
    # proxy of its own, so that the proxy is saved and reaches the agents' service environment
    # in a first install and in an upgrade alike.
    $script:catalogVersions = @(
        @{ telegraf = '1.40.2'; vector = '0.60.0'; 'elastic-agent' = '9.5.5'; alloy = '1.21.3' }
        @{ telegraf = '1.41.0'; vector = '0.61.0'; 'elastic-agent' = '9.6.0'; alloy = '1.22.0' }
    )
    $script:catalogProxies = @('http://proxy-one.example:3128', 'http://proxy-two.example:8080')

    function Use-Catalog([int] $Index) {
        $script:givenProxy = $script:catalogProxies[$Index]
        $versions = $script:catalogVersions[$Index]
        $catalog = [ordered] @{}
        foreach ($kind in $versions.Keys) {
            $catalog[$kind] = @{ version = $versions[$kind]; amd64 = @{ url = "https://downloads.example/$kind.zip"; algorithm = 'SHA256'; hash = 'ab' * 32; size = 1000 } }
        }
        $script:catalog = ConvertFrom-Json (ConvertTo-Json -Depth 4 -InputObject $catalog)
    }

    function Get-ShownVersion([string] $Agent, [int] $Catalog) {
        # What a complete install shows: the catalog's version, ours for our own agent.
        if ($Agent -eq 'vellumcrest-agent') {
            return '1.0.0-test'
        }
        return $script:catalogVersions[$Catalog][$Agent]
    }

    # Every call that changes the machine comes here first, by name. A failure makes the step
    # numbered $script:failAt fail alone; a kill makes that step and every later one fail without
    # effect, as when the process ends there: not even the run's own clean-up reaches the machine.
    function Enter-Step([string] $Step) {
        $script:steps.Add($Step)
        $number = $script:steps.Count
        if ($script:killAt -gt 0 -and $number -ge $script:killAt) {
            throw "The process ended before step $number ($Step)."
        }
        if ($number -eq $script:failAt) {
            throw "Step $number ($Step) failed."
        }
    }

    function Test-Killed {
        return $script:killAt -gt 0 -and $script:steps.Count -ge $script:killAt
    }

    # The file security stand-ins: a secured folder that a run creates (the data folders, the
    # run's temporary folder) is a step; any other change of theirs, such as the removal of the
    # temporary folder at the end of a run, no longer reaches the machine once the run is killed.
    $script:securedFolderStep = {
        param([string] $Call)
        if ($Call.StartsWith('create ')) {
            $name = [System.IO.Path]::GetFileName($Call.Substring(7)) -replace '[0-9a-f]{32}$', '*'
            Enter-Step "New-SecuredDirectory $name"
        } elseif (Test-Killed) {
            throw 'The process has ended.'
        }
    }

    function Get-RunTemporaryFolders {
        # Those of any run, a killed one's included.
        if (-not [System.IO.Directory]::Exists($script:run.DataDir)) {
            return @()
        }
        return @([System.IO.Directory]::GetFileSystemEntries($script:run.DataDir, 'setup-temp-*'))
    }

    function Clear-Faults {
        $script:steps = [System.Collections.Generic.List[string]]::new()
        $script:failAt = 0
        $script:killAt = 0
    }

    function Reset-Machine {
        if ($null -ne $script:root) {
            Exit-TestMachineFolders
            $script:root = $null
        }
        Enter-TestMachineFolders
        $script:services = @{}
        $script:tasks = @{}
        $script:taskFolders = [System.Collections.Generic.HashSet[string]]::new()
        $script:eventSources = [System.Collections.Generic.HashSet[string]]::new()
        $script:alloyKey = $null
        $script:payloadFiles = [System.Collections.Generic.HashSet[string]]::new()
        $script:removalEntries = @{}
        $script:removalEntryStep = { param($Step) Enter-Step $Step }
        $script:fileSecurityStep = $script:securedFolderStep
        Use-Catalog 0
        Clear-Faults
    }

    function Invoke-Install([string] $Agent, [string] $Mode) {
        $script:lines = [System.Collections.Generic.List[string]]::new()
        $installerProfile = [pscustomobject] @{ agent = $Agent; agent_url = 'https://vc.example/'; enrollment_token = 'vce_Enroll-Token_1'; format = 1; mode = $Mode }
        return Invoke-SetupRequest ([pscustomobject] @{ action = 'install'; agent = $Agent; profile = $installerProfile; proxy = $script:givenProxy })
    }

    function Start-Scenario([string] $Agent, [string] $Mode, [string] $Scenario) {
        # A new machine; for an upgrade, with a complete install of the first catalog on it and
        # the second catalog in the installer.
        Reset-Machine
        if ($Scenario -eq 'upgrade') {
            $code = Invoke-Install $Agent $Mode
            if ($code -ne 0) {
                throw "The install before the upgrade failed: $($script:lines -join ' / ')"
            }
            # The earlier build kept its tasks in the root folder, and had no folder of its own.
            foreach ($key in @($script:tasks.Keys)) {
                $definition = $script:tasks[$key]
                $script:tasks.Remove($key)
                $script:tasks['\' + $definition.Name] = $definition
            }
            $script:taskFolders.Clear()
            Use-Catalog 1
            Clear-Faults
        }
    }

    function Get-EntryText {
        $entry = $script:removalEntries[(Get-RemovalEntryKeyPath)]
        if ($null -eq $entry) {
            return 'no entry'
        }
        return (@($entry.GetEnumerator() | ForEach-Object { '{0}={1}' -f $_.Key, $_.Value }) -join ', ')
    }
}

AfterAll {
    $env:VELLUMCREST_SETUP_EXE = $script:savedSetupExe
}

Describe 'an install cut short at any step' {
    BeforeAll {
        $script:root = $null
        Mock Write-ConsoleLine { $script:lines.Add($Line) }
        Mock Enter-SetupLock { 'lock' }
        Mock Exit-SetupLock {}
        . $script:UseFakeFileSecurity
        . $script:UseFakeRemovalEntry
        Mock Read-PayloadCatalog { $script:catalog }
        Mock Write-Private {
            Enter-Step ('Write-Private {0}' -f [System.IO.Path]::GetFileName($Path))
            & $script:writePrivateForReal $Path $Text
        }
        Mock Get-Payload {
            Enter-Step "Get-Payload $Kind"
            $payloadVersion = [string] $script:run.Payloads.$Kind.version
            $payloadName = if ($Kind -eq 'alloy') { 'alloy-installer-windows-amd64.exe' } else { "$Kind.exe" }
            # In Windows' form, as the service command names it.
            $payloadPath = '{0}\{1}\{2}' -f $script:run.ProgramDir, $payloadVersion, $payloadName
            # As the real one does: a service running the executable stops only for a new one.
            if (-not $script:payloadFiles.Contains($payloadPath)) {
                if ($null -ne $BeforeReplace) {
                    $null = & $BeforeReplace
                }
                $null = $script:payloadFiles.Add($payloadPath)
            }
            $payloadPath
        }
        Mock Invoke-Enrollment {
            Enter-Step 'Invoke-Enrollment'
            if ($script:run.Agent -eq 'alloy') {
                [pscustomobject] @{ token = 'vca_Alloy-Token_1'; instance_id = 'alloy-1'; bootstrap = "remotecfg {}`n"; flags = @('--cluster.enabled') }
            } else {
                [pscustomobject] @{ token = 'vct_Collector-Token_1'; instance_id = 'collector-1' }
            }
        }
        Mock Invoke-ConfigProbe {
            Enter-Step 'Invoke-ConfigProbe'
            [pscustomobject] @{ Status = 200; Body = '' }
        }

        Mock Get-AgentService {
            if ($script:services.ContainsKey($Name)) {
                [pscustomobject] @{ Name = $Name; Status = $script:services[$Name].Status }
            }
        }
        Mock Get-ServiceImagePath { $script:services[$Name].ImagePath }
        Mock New-AgentService {
            Enter-Step 'New-AgentService'
            $script:services[$Name] = @{ ImagePath = $Command; Status = 'Stopped'; Environment = $null }
        }
        Mock Set-ServiceImagePath {
            Enter-Step 'Set-ServiceImagePath'
            $script:services[$Name].ImagePath = $Command
        }
        Mock Set-ServiceAutomaticStart { Enter-Step 'Set-ServiceAutomaticStart' }
        Mock Set-ServiceKeySecurity { Enter-Step 'Set-ServiceKeySecurity' }
        Mock Get-ServiceEnvironment { $script:services[$Name].Environment }
        Mock Set-ServiceEnvironment {
            Enter-Step 'Set-ServiceEnvironment'
            $script:services[$Name].Environment = $Lines
        }
        Mock Test-EventLogSource { $script:eventSources.Contains($Name) }
        Mock New-EventLogSource {
            Enter-Step 'New-EventLogSource'
            $null = $script:eventSources.Add($Name)
        }
        Mock Stop-AgentService {
            Enter-Step 'Stop-AgentService'
            $script:services[$Name].Status = 'Stopped'
        }
        Mock Start-AgentService {
            Enter-Step 'Start-AgentService'
            $script:services[$Name].Status = 'Running'
        }
        Mock Wait-AgentServiceRunning {
            Enter-Step 'Wait-AgentServiceRunning'
            if ($script:services[$Name].Status -ne 'Running') {
                throw 'Time-out has expired and the operation has not been completed.'
            }
        }
        Mock Get-SystemProgramPath { 'C:\Windows\system32\' + $Name }
        # sc.exe, the bootstrapper's self-copy commands, and the delegated agents' installers,
        # which make their service.
        Mock Invoke-Checked {
            $verb = @($ArgumentList)[0]
            Enter-Step ('Invoke-Checked {0} {1}' -f ($FilePath -split '[\\/]')[-1], $verb)
            switch -Exact ($verb) {
                '--write-uninstaller' { [System.IO.File]::WriteAllText($ArgumentList[1], 'removal copy') }
                '--extract-runner' { [System.IO.File]::WriteAllText($ArgumentList[1], 'runner') }
                'install' { $script:services[$script:run.ServiceName] = @{ ImagePath = 'agent'; Status = 'Running'; Environment = $null } }
            }
        }
        # Tasks by their folder and name. A task registered into a folder that was not protected
        # first would sit in one that standard users may change.
        Mock Protect-TaskFolder {
            Enter-Step 'Protect-TaskFolder'
            $null = $script:taskFolders.Add((Get-TaskFolderPath))
        }
        Mock Register-TaskDefinition {
            Enter-Step "Register-TaskDefinition $($Definition.Path)$($Definition.Name)"
            if (-not $script:taskFolders.Contains($Definition.Path)) {
                throw "The task folder $($Definition.Path) was not protected before a task went into it."
            }
            $script:tasks[$Definition.Path + $Definition.Name] = $Definition
        }
        Mock Get-RegisteredTask { if ($script:tasks.ContainsKey($Path + $Name)) { $script:tasks[$Path + $Name] } }
        Mock Remove-RegisteredTask {
            Enter-Step "Remove-RegisteredTask $Path$Name"
            $script:tasks.Remove($Path + $Name)
        }
        Mock Test-AlloyRegistryKey { $null -ne $script:alloyKey }
        Mock New-AlloyRegistryKey {
            Enter-Step 'New-AlloyRegistryKey'
            $script:alloyKey = @{}
        }
        Mock Set-AlloyRegistryDefaultValue {
            Enter-Step 'Set-AlloyRegistryDefaultValue'
            $script:alloyKey['(default)'] = $Value
        }
        Mock Set-AlloyRegistryArguments {
            Enter-Step 'Set-AlloyRegistryArguments'
            $script:alloyKey['Arguments'] = $Arguments
        }
        Mock Invoke-AlloyInstaller {
            Enter-Step 'Invoke-AlloyInstaller'
            if (-not $script:services.ContainsKey('Alloy')) {
                $script:services['Alloy'] = @{ ImagePath = 'alloy'; Status = 'Stopped'; Environment = $null }
            }
            0
        }
    }

    AfterEach {
        if ($null -ne $script:root) {
            Exit-TestMachineFolders
            $script:root = $null
        }
    }

    # Previous: what a failed upgrade shows. Collectors put the previous service command back and
    # with it its version; Alloy puts nothing back, so its version stays only while the run has
    # changed nothing.
    It '<Agent> <Scenario> (<Mode> mode): <Fault> at each step, then the same installer again' -TestCases @(
        foreach ($fault in 'a failure', 'a kill') {
            @{ Agent = 'telegraf'; Mode = 'enroll'; Scenario = 'first install'; Fault = $fault }
            @{ Agent = 'telegraf'; Mode = 'class'; Scenario = 'first install'; Fault = $fault }
            @{ Agent = 'vector'; Mode = 'enroll'; Scenario = 'first install'; Fault = $fault }
            @{ Agent = 'alloy'; Mode = 'enroll'; Scenario = 'first install'; Fault = $fault }
            @{ Agent = 'elastic-agent'; Mode = 'enroll'; Scenario = 'first install'; Fault = $fault }
            @{ Agent = 'vellumcrest-agent'; Mode = 'enroll'; Scenario = 'first install'; Fault = $fault }
            @{ Agent = 'telegraf'; Mode = 'enroll'; Scenario = 'upgrade'; Fault = $fault; Previous = 'restored' }
            @{ Agent = 'telegraf'; Mode = 'class'; Scenario = 'upgrade'; Fault = $fault; Previous = 'restored' }
            @{ Agent = 'vector'; Mode = 'enroll'; Scenario = 'upgrade'; Fault = $fault; Previous = 'restored' }
            @{ Agent = 'alloy'; Mode = 'enroll'; Scenario = 'upgrade'; Fault = $fault; Previous = 'until changed' }
        }
    ) {
        param($Agent, $Mode, $Scenario, $Fault, $Previous)
        $catalog = [int] ($Scenario -eq 'upgrade')
        $expected = Get-ShownVersion $Agent $catalog

        # The steps of the run without a fault.
        Start-Scenario $Agent $Mode $Scenario
        Invoke-Install $Agent $Mode | Should -Be 0
        Get-RemovalEntryVersion | Should -BeExactly $expected
        $trace = @($script:steps)
        $trace | Should -Contain 'Set-RemovalEntryValue DisplayVersion'
        $trace[-1] | Should -BeExactly 'Set-RemovalEntryValue DisplayVersion'
        $trace | Should -Contain 'New-SecuredDirectory setup-temp-*'

        $problems = [System.Collections.Generic.List[string]]::new()
        for ($number = 1; $number -le $trace.Count; $number++) {
            $step = 'step {0} ({1})' -f $number, $trace[$number - 1]
            Start-Scenario $Agent $Mode $Scenario
            $before = Get-RemovalEntryVersion
            if ($Fault -eq 'a failure') {
                $script:failAt = $number
            } else {
                $script:killAt = $number
            }
            $code = Invoke-Install $Agent $Mode
            Clear-Faults
            $shown = Get-RemovalEntryVersion
            if ($code -ne 1) {
                $problems.Add("${step}: the run ended with $code")
            }
            if ($Fault -eq 'a failure' -and @(Get-RunTemporaryFolders).Count -ne 0) {
                $problems.Add("${step}: the failed run left its temporary folder")
            }
            if ($null -ne $shown -and -not (Test-RemovalEntryCommands)) {
                $problems.Add("${step}: DisplayVersion without the commands that remove the agent: $(Get-EntryText)")
            }
            if ($Scenario -eq 'first install' -and $null -ne $shown) {
                $problems.Add("${step}: DisplayVersion $shown after a first install that did not complete")
            }
            if ($Fault -eq 'a failure' -and $Previous -eq 'restored' -and $shown -ne $before) {
                $problems.Add("${step}: DisplayVersion '$shown' after a failed upgrade that put $before back")
            }
            if ($Fault -eq 'a failure' -and $Previous -eq 'until changed' -and $null -ne $shown -and $shown -ne $before) {
                $problems.Add("${step}: DisplayVersion '$shown' after a failed upgrade from $before")
            }

            $code = Invoke-Install $Agent $Mode
            if ($code -ne 0) {
                $problems.Add("${step}: the next run ended with ${code}: $($script:lines -join ' / ')")
            } elseif (-not (Test-RemovalEntry) -or (Get-RemovalEntryVersion) -cne $expected) {
                $problems.Add("${step}: the next run left $(Get-EntryText)")
            }
            if (@(Get-RunTemporaryFolders).Count -ne 0) {
                $problems.Add("${step}: the next run left temporary folders: $(Get-RunTemporaryFolders)")
            }
        }
        $problems | Should -BeNullOrEmpty
    }
}
