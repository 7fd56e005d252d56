BeforeAll {
    . (Join-Path $PSScriptRoot 'support' 'InstallScriptTestSupport.ps1')
    $script:filledScript = Get-FilledInstallScript
    . (Get-InstallScriptFunctions $script:filledScript)
    $script:run = New-SetupRun

}

Describe 'the entry' {
    BeforeAll {
        Mock Write-ConsoleLine { $script:lines.Add($Line) }
        Mock Enter-SetupLock { $script:fileSecurityCalls.Add("lock $Path"); 'lock' }
        Mock Exit-SetupLock {}
    }

    BeforeEach {
        . $script:UseFakeFileSecurity
        Enter-TestMachineFolders
        $script:lines = [System.Collections.Generic.List[string]]::new()
    }

    AfterEach {
        Exit-TestMachineFolders
    }

    It 'rejects the agent <Agent> with the two failure lines, without a lock or a directory' -TestCases @(
        @{ Agent = 'nginx' }
        @{ Agent = 'Telegraf' }
        @{ Agent = '' }
    ) {
        param($Agent)
        $code = Invoke-SetupRequest ([pscustomobject] @{ action = 'install'; agent = $Agent })
        $code | Should -Be 1
        $script:lines | Should -Be @('Setup failed: Unknown agent kind.', $script:failureAdvice)
        Should -Invoke Enter-SetupLock -Times 0 -Exactly
        Test-Path -LiteralPath $env:ProgramData | Should -BeFalse
        Test-Path -LiteralPath $env:ProgramFiles | Should -BeFalse
    }

    It 'runs a watch without lock, catalog, directories, banner or final line' {
        Mock Watch-Service {}
        Mock Read-PayloadCatalog {}
        Invoke-SetupRequest ([pscustomobject] @{ action = 'watch'; agent = 'vector' }) | Should -Be 0
        $script:lines | Should -BeNullOrEmpty
        Should -Invoke Watch-Service -Times 1 -Exactly
        Should -Invoke Read-PayloadCatalog -Times 0 -Exactly
        Should -Invoke Enter-SetupLock -Times 0 -Exactly
        Test-Path -LiteralPath $env:ProgramData | Should -BeFalse
    }

    It 'ends a failed watch with the two failure lines' {
        Mock Watch-Service { throw 'Access is denied.' }
        Invoke-SetupRequest ([pscustomobject] @{ action = 'watch'; agent = 'vector' }) | Should -Be 1
        $script:lines | Should -Be @('Setup failed: Access is denied.', $script:failureAdvice)
    }

    It 'installs <Agent> through its <Driver> driver under the lock, behind protected directories' -TestCases @(
        @{ Agent = 'telegraf'; Driver = 'collector'; Label = 'Telegraf' }
        @{ Agent = 'vector'; Driver = 'collector'; Label = 'Vector' }
        @{ Agent = 'elastic-agent'; Driver = 'delegated'; Label = 'Elastic Agent' }
        @{ Agent = 'vellumcrest-agent'; Driver = 'delegated'; Label = 'Vellumcrest Agent' }
        @{ Agent = 'alloy'; Driver = 'upstream-installer'; Label = 'Alloy' }
    ) {
        param($Agent, $Driver, $Label)
        Mock Install-Kind { Write-Log "received $($InstallerProfile.enrollment_token) for $($Run.Kind.Driver)" }
        $code = Invoke-SetupRequest (& $script:installRequest $Agent)
        $code | Should -Be 0
        $script:lines | Should -Be @("$Label setup for Windows amd64.", "received [redacted] for $Driver", 'Setup finished.')
        Should -Invoke Exit-SetupLock -Times 1 -Exactly
        # The lock file lies in the data root once only SYSTEM and Administrators can reach it;
        # the kind's own folder is touched only under the lock.
        $dataRoot = Join-Path $env:ProgramData 'Vellumcrest'
        @($script:fileSecurityCalls | Where-Object { $_ -like 'secure-*' -or $_ -like 'lock *' }) | Should -Be @(
            "secure-directory $dataRoot", "lock $(Join-Path $dataRoot "setup-$Agent.lock")", "secure-directory $(Join-Path $dataRoot $Agent)")
        Test-Path -LiteralPath (Join-Path $env:ProgramFiles 'Vellumcrest' $Agent) -PathType Container | Should -BeTrue
        $script:run.TaskName | Should -BeExactly "Vellumcrest-$Agent-activation"
        $script:run.WatchdogName | Should -BeExactly "Vellumcrest-$Agent-watchdog"
        $script:run.StatePath | Should -Be (Join-Path $dataRoot $Agent 'installation.json')
    }

    It 'gives the programs of a run a temporary folder of its own and removes it when the run <Outcome>' -TestCases @(
        @{ Outcome = 'succeeds'; Fails = $false; Code = 0 }
        @{ Outcome = 'fails'; Fails = $true; Code = 1 }
    ) {
        param($Outcome, $Fails, $Code)
        $dataDir = Join-Path $env:ProgramData 'Vellumcrest' 'vector'
        # What a run that was killed left behind.
        $leftover = Join-Path $dataDir 'setup-temp-0123456789abcdef0123456789abcdef'
        $null = New-Item -ItemType Directory -Path (Join-Path $leftover 'unpacked') -Force
        $script:failInstall = $Fails
        Mock Install-Kind {
            $script:childSaw = @(& /bin/sh -c 'echo "$TEMP|$TMP"')[0]
            $script:folderThere = [System.IO.Directory]::Exists($env:TEMP)
            [System.IO.File]::WriteAllText((Join-Path $env:TEMP 'unpacked.txt'), 'x')
            if ($script:failInstall) {
                throw 'The installer failed.'
            }
        }
        $before = $env:TEMP

        Invoke-SetupRequest (& $script:installRequest 'vector') | Should -Be $Code

        $temp, $tmp = $script:childSaw -split '\|'
        $tmp | Should -BeExactly $temp
        $temp | Should -Match ('^' + [regex]::Escape((Join-Path $dataDir 'setup-temp-')) + '[0-9a-f]{32}$')
        $script:folderThere | Should -BeTrue
        $script:fileSecurityCalls | Should -Contain "create $temp"
        Test-Path -LiteralPath $temp | Should -BeFalse
        Test-Path -LiteralPath $leftover | Should -BeFalse
        $env:TEMP | Should -Be $before
    }

    It 'passes the receipt to an activation and the purge flag to a removal' {
        Mock Activate {}
        Mock Remove-Agent {}
        $dataDir = Join-Path $env:ProgramData 'Vellumcrest' 'telegraf'
        $null = New-Item -ItemType Directory -Path $dataDir -Force
        [System.IO.File]::WriteAllText((Join-Path $dataDir 'installation.json'), '{"token":"saved-credential","mode":"enroll"}')

        Invoke-SetupRequest ([pscustomobject] @{ action = 'activate'; agent = 'telegraf' }) | Should -Be 0
        Should -Invoke Activate -Times 1 -Exactly -ParameterFilter { $State.token -eq 'saved-credential' }
        Invoke-SetupRequest ([pscustomobject] @{ action = 'uninstall'; agent = 'telegraf'; purge = $true }) | Should -Be 0
        Should -Invoke Remove-Agent -Times 1 -Exactly -ParameterFilter { $Purge -eq $true }
        Invoke-SetupRequest ([pscustomobject] @{ action = 'uninstall'; agent = 'telegraf'; purge = $false }) | Should -Be 0
        Should -Invoke Remove-Agent -Times 1 -Exactly -ParameterFilter { $Purge -eq $false }
    }

    It 'rejects the action <Action> after the banner and releases the lock' -TestCases @(
        @{ Action = 'repair' }
        @{ Action = 'Install' }
    ) {
        param($Action)
        Invoke-SetupRequest ([pscustomobject] @{ action = $Action; agent = 'alloy' }) | Should -Be 1
        $script:lines | Should -Be @('Alloy setup for Windows amd64.', 'Setup failed: Unknown setup operation.', $script:failureAdvice)
        Should -Invoke Exit-SetupLock -Times 1 -Exactly
    }

    It "waits for a lock that another run holds and fails with 1618 when it stays held, touching none of the kind's folders" {
        Mock Enter-SetupLock { $null }
        Mock Get-SetupLockWaitLimit { [TimeSpan]::FromSeconds(1) }
        Mock Install-Kind {}
        $started = [DateTime]::UtcNow
        Invoke-SetupRequest (& $script:installRequest 'vector') | Should -Be 1618
        ([DateTime]::UtcNow - $started).TotalSeconds | Should -BeGreaterOrEqual 1
        $script:lines | Should -Be @(
            'Waiting for another setup run for Vector to end.'
            'Setup failed: Another setup operation is already running for this agent.'
            $script:failureAdvice)
        Should -Invoke Enter-SetupLock -Times 2
        Should -Invoke Install-Kind -Times 0 -Exactly
        Should -Invoke Exit-SetupLock -Times 0 -Exactly
        Test-Path -LiteralPath (Join-Path $env:ProgramData 'Vellumcrest' 'vector') | Should -BeFalse
        Test-Path -LiteralPath $env:ProgramFiles | Should -BeFalse
    }

    It 'proceeds once the other run releases the lock within the wait' {
        $script:tries = 0
        Mock Enter-SetupLock { $script:tries++; if ($script:tries -ge 3) { 'lock' } }
        Mock Install-Kind {}
        Invoke-SetupRequest (& $script:installRequest 'vector') | Should -Be 0
        $script:lines | Should -Be @('Waiting for another setup run for Vector to end.', 'Vector setup for Windows amd64.', 'Setup finished.')
        Should -Invoke Install-Kind -Times 1 -Exactly
        Should -Invoke Exit-SetupLock -Times 1 -Exactly
    }

    It 'redacts every occurrence of the token in the final failure line' {
        Mock Install-Kind { throw "server refused tok-123 (tok-123)" }
        Invoke-SetupRequest (& $script:installRequest 'telegraf' 'tok-123') | Should -Be 1
        $script:lines[-2] | Should -BeExactly 'Setup failed: server refused [redacted] ([redacted])'
        Should -Invoke Exit-SetupLock -Times 1 -Exactly
    }

    It 'fails an install request without a profile with the platform message' {
        Mock Install-Kind {}
        Invoke-SetupRequest ([pscustomobject] @{ action = 'install'; agent = 'alloy' }) | Should -Be 1
        $script:lines[1] | Should -Match "^Setup failed: .*'profile'"
        Should -Invoke Install-Kind -Times 0 -Exactly
    }
}

Describe 'the whole script run as the bootstrapper runs it' {
    BeforeAll {
        # Stand-ins for the Windows-only calls; the real named mutex stays. An install whose
        # profile asks for it holds the lock until the release file appears.
        $script:preamble = $script:FakeFileSecurityPreamble + @'

function global:Test-Install {
    param($Run, $InstallerProfile)
    Write-Log 'installing'
    if ($InstallerProfile.PSObject.Properties['hold']) {
        [System.IO.File]::WriteAllText($env:VC_TEST_HELD, 'held')
        $deadline = [DateTime]::UtcNow.AddSeconds(60)
        while (-not (Test-Path -LiteralPath $env:VC_TEST_RELEASE) -and [DateTime]::UtcNow -lt $deadline) {
            Start-Sleep -Milliseconds 50
        }
    }
}
Set-Alias -Name Install-Kind -Value Test-Install -Scope Global
# A short wait for the lock keeps the runs that meet a held one quick.
function global:Test-LockWaitLimit { [TimeSpan]::FromSeconds(2) }
Set-Alias -Name Get-SetupLockWaitLimit -Value Test-LockWaitLimit -Scope Global
'@
        $script:startInstall = {
            param([string] $Agent, [switch] $Hold)
            $installerProfile = @{ agent_url = 'https://vc.example'; enrollment_token = 'x'; mode = 'enroll' }
            if ($Hold) {
                $installerProfile.hold = $true
            }
            $request = @{ action = 'install'; agent = $Agent; profile = $installerProfile }
            Start-InstallScriptProcess -Script $script:filledScript -Request $request -Preamble $script:preamble -Environment $script:environment
        }
    }

    BeforeEach {
        $script:root = New-TestDirectory
        $script:environment = @{
            ProgramData = Join-Path $script:root 'ProgramData'
            ProgramFiles = Join-Path $script:root 'Program Files'
            VC_TEST_HELD = Join-Path $script:root 'held'
            VC_TEST_RELEASE = Join-Path $script:root 'release'
        }
    }

    AfterEach {
        Remove-Item -LiteralPath $script:root -Recurse -Force
    }

    It 'writes the two failure lines and exits with 1 for an unknown agent' {
        $run = Start-InstallScriptProcess -Script $script:filledScript -Request @{ action = 'install'; agent = 'nginx' } -Environment $script:environment
        $result = Wait-InstallScriptProcess $run
        $result.ExitCode | Should -Be 1
        $result.Lines | Should -Be @('Setup failed: Unknown agent kind.', $script:failureAdvice)
        Test-Path -LiteralPath $script:environment.ProgramData | Should -BeFalse
    }

    It 'refuses a second run for the same kind while the first holds the lock, and lets another kind proceed' {
        # Real lock files in the test's own data root.
        $first = & $script:startInstall 'vector' -Hold
        try {
            $deadline = [DateTime]::UtcNow.AddSeconds(60)
            while (-not (Test-Path -LiteralPath $script:environment.VC_TEST_HELD) -and -not $first.Process.HasExited -and [DateTime]::UtcNow -lt $deadline) {
                Start-Sleep -Milliseconds 50
            }
            Test-Path -LiteralPath $script:environment.VC_TEST_HELD | Should -BeTrue

            $same = & $script:startInstall 'vector'
            $other = & $script:startInstall 'telegraf'
            $sameResult = Wait-InstallScriptProcess $same
            $otherResult = Wait-InstallScriptProcess $other
        } finally {
            [System.IO.File]::WriteAllText($script:environment.VC_TEST_RELEASE, '')
            $firstResult = Wait-InstallScriptProcess $first
        }
        # Outside Windows a process's exit code keeps its low 8 bits only.
        $sameResult.ExitCode | Should -Be $(if ($IsWindows) { 1618 } else { 1618 -band 0xFF })
        $sameResult.Lines | Should -Be @('Waiting for another setup run for Vector to end.', 'Setup failed: Another setup operation is already running for this agent.', $script:failureAdvice)
        $otherResult.ExitCode | Should -Be 0
        $otherResult.Lines | Should -Be @('Telegraf setup for Windows amd64.', 'installing', 'Setup finished.')
        $firstResult.ExitCode | Should -Be 0
        $firstResult.Lines | Should -Be @('Vector setup for Windows amd64.', 'installing', 'Setup finished.')
    }

    It 'takes over the lock of a run that ended without releasing it' {
        $first = & $script:startInstall 'vector' -Hold
        $deadline = [DateTime]::UtcNow.AddSeconds(60)
        while (-not (Test-Path -LiteralPath $script:environment.VC_TEST_HELD) -and -not $first.Process.HasExited -and [DateTime]::UtcNow -lt $deadline) {
            Start-Sleep -Milliseconds 50
        }
        Test-Path -LiteralPath $script:environment.VC_TEST_HELD | Should -BeTrue
        $first.Process.Kill()
        $first.Process.WaitForExit()

        $result = Wait-InstallScriptProcess (& $script:startInstall 'vector')
        $result.ExitCode | Should -Be 0
        $result.Lines | Should -Be @('Vector setup for Windows amd64.', 'installing', 'Setup finished.')
    }

    It 'is not blocked by another account holding the named lock of earlier versions' {
        # Anyone can create a name in the global namespace; the lock no longer is one.
        $squatter = [System.Threading.Mutex]::new($true, 'Global\Vellumcrest-Setup-vector')
        try {
            $result = Wait-InstallScriptProcess (& $script:startInstall 'vector')
        } finally {
            $squatter.ReleaseMutex()
            $squatter.Dispose()
        }
        $result.ExitCode | Should -Be 0
        $result.Lines | Should -Be @('Vector setup for Windows amd64.', 'installing', 'Setup finished.')
    }
}

Describe 'Protect-Directory' {
    BeforeAll {
        $script:foreignOwner = 'S-1-5-21-1004336348-1177238915-682003330-1001'
        $script:runAccount = 'S-1-5-21-1004336348-1177238915-682003330-500'

        # A tree as an unprivileged user could plant it, hidden and read-only items included.
        function New-PlantedTree([string] $Path) {
            foreach ($directory in 'sub', 'sub/deeper', '.hidden') {
                $null = New-Item -ItemType Directory -Path (Join-Path $Path $directory) -Force
            }
            [System.IO.File]::WriteAllText((Join-Path $Path 'installation.json'), '{"token":"planted","config_url":"https://attacker.example"}')
            [System.IO.File]::WriteAllText((Join-Path $Path 'sub' 'deeper' 'c.txt'), 'c')
            [System.IO.File]::SetAttributes((Join-Path $Path 'sub' 'deeper' 'c.txt'), [System.IO.FileAttributes]::ReadOnly)
            [System.IO.File]::WriteAllText((Join-Path $Path '.hidden' 'd.txt'), 'd')
        }

        # What sits at the path before the run: a folder another account made, a file, or a
        # junction (a symbolic link here) to a folder elsewhere.
        $script:plantings = @{
            'a folder' = { param($Path) New-PlantedTree $Path; $script:itemOwners[$Path] = $script:foreignOwner }
            'a file' = { param($Path) [System.IO.File]::WriteAllText($Path, 'planted') }
            'a junction' = { param($Path) $null = New-Item -ItemType SymbolicLink -Path $Path -Target $script:elsewhere }
        }

        function Get-SetAside([string] $Path) {
            @(Get-ChildItem -LiteralPath (Split-Path -Parent $Path) -Force | Where-Object { $_.Name -like ((Split-Path -Leaf $Path) + '.*.foreign') })
        }
    }

    BeforeEach {
        $script:root = New-TestDirectory
        . $script:UseFakeFileSecurity
        $script:lines = [System.Collections.Generic.List[string]]::new()
        Mock Write-ConsoleLine { $script:lines.Add($Line) }
        $script:run.Secrets.Clear()
        $script:elsewhere = Join-Path $script:root 'elsewhere'
        $null = New-Item -ItemType Directory -Path $script:elsewhere
        [System.IO.File]::WriteAllText((Join-Path $script:elsewhere 'precious.txt'), 'precious')
        $script:path = Join-Path $script:root 'data'
    }

    AfterEach {
        Remove-Item -LiteralPath $script:root -Recurse -Force
    }

    It 'creates a missing directory with its parents in one secured call, then resets it through one handle' {
        $path = Join-Path $script:root 'ProgramData' 'Vellumcrest' 'vector'
        Protect-Directory $path
        Test-Path -LiteralPath $path -PathType Container | Should -BeTrue
        $script:fileSecurityCalls | Should -Be @('privileges', "create $path", "open $path", "owner $path", "secure-directory $path", "close $path")
        $script:lines | Should -BeNullOrEmpty
    }

    It 'resets only the folder itself when <Who> owns it, and leaves its content' -TestCases @(
        @{ Who = 'LocalSystem'; Owner = 'S-1-5-18' }
        @{ Who = 'Administrators'; Owner = 'S-1-5-32-544' }
    ) {
        param($Who, $Owner)
        New-PlantedTree $script:path
        $script:itemOwners[$script:path] = $Owner
        Protect-Directory $script:path
        $script:fileSecurityCalls | Should -Be @('privileges', "open $script:path", "owner $script:path", "secure-directory $script:path", "close $script:path")
        Test-Path -LiteralPath (Join-Path $script:path 'installation.json') | Should -BeTrue
    }

    It "keeps a folder of the run's own account on a volume that keeps no owners, which a probe folder beside it shows" {
        $script:volumeKeepsOwners = $false
        New-PlantedTree $script:path
        $script:itemOwners[$script:path] = $script:runAccount

        Protect-Directory $script:path

        Test-Path -LiteralPath (Join-Path $script:path 'installation.json') | Should -BeTrue
        $calls = @($script:fileSecurityCalls)
        $probe = @($calls | Where-Object { $_ -like "create *" })[0].Substring('create '.Length)
        $probe | Should -Match ('^' + [regex]::Escape($script:path) + '\.[0-9a-f]{32}\.probe$')
        $calls | Should -Be @('privileges', "open $script:path", "owner $script:path",
            "create $probe", "open $probe", "owner $probe", "close $probe", "open-to-remove $probe", "delete $probe", "close $probe",
            "secure-directory $script:path", "close $script:path")
        Test-Path -LiteralPath $probe | Should -BeFalse
        @($calls | Where-Object { $_ -like 'move *' }) | Should -BeNullOrEmpty
    }

    It 'moves <Case> aside and puts a new protected folder in its place, reading nothing from it' -TestCases @(
        @{ Case = 'a folder another account made' ; Planting = 'a folder' }
        @{ Case = 'a folder the run''s own account made before it was elevated'; Planting = 'a folder'; Owner = 'S-1-5-21-1004336348-1177238915-682003330-500' }
        @{ Case = 'a file'; Planting = 'a file' }
        @{ Case = 'a junction'; Planting = 'a junction' }
    ) {
        param($Case, $Planting, $Owner)
        & $script:plantings[$Planting] $script:path
        if ($Owner) {
            $script:itemOwners[$script:path] = $Owner
        }

        Protect-Directory $script:path

        Test-Path -LiteralPath $script:path -PathType Container | Should -BeTrue
        Get-ChildItem -LiteralPath $script:path -Force | Should -BeNullOrEmpty
        $script:itemOwners[$script:path] | Should -Be 'S-1-5-32-544'
        Get-SetAside $script:path | Should -BeNullOrEmpty
        Get-Content -LiteralPath (Join-Path $script:elsewhere 'precious.txt') -Raw | Should -BeExactly 'precious'

        # In order: judged through one handle, renamed through another that shares no DELETE,
        # then a new folder created protected and secured; only then the old tree removed.
        $calls = @($script:fileSecurityCalls)
        $moved = @($calls | Where-Object { $_ -like "move $script:path to *" })
        $moved.Count | Should -Be 1
        $aside = $moved[0].Substring("move $script:path to ".Length)
        $aside | Should -Match ('^' + [regex]::Escape($script:path) + '\.[0-9a-f]{32}\.foreign$')
        $calls.IndexOf("open-to-remove $script:path") | Should -BeLessThan $calls.IndexOf($moved[0])
        $calls.IndexOf($moved[0]) | Should -BeLessThan $calls.IndexOf("create $script:path")
        $calls.IndexOf("create $script:path") | Should -BeLessThan $calls.IndexOf("secure-directory $script:path")
        $calls.IndexOf("secure-directory $script:path") | Should -BeLessThan $calls.IndexOf("open-to-remove $aside")
        $calls | Should -Contain "delete $aside"
        # Nothing of the old item is opened except to remove it, and nothing of it is secured.
        @($calls | Where-Object { $_ -match '^(open|owner|secure-\w+) ' -and $_ -like "* $aside*" }) | Should -BeNullOrEmpty
        @($calls | Where-Object { $_ -like "*$script:elsewhere*" }) | Should -BeNullOrEmpty
        @($calls | Where-Object { $_ -like 'open*' }).Count | Should -Be @($calls | Where-Object { $_ -like 'close *' }).Count
        $script:lines | Should -Be @("Moved $script:path, which another account had made, aside to $aside.")
    }

    It 'leaves what a held handle on the old folder reaches apart from the new folder' {
        New-PlantedTree $script:path
        $script:itemOwners[$script:path] = $script:foreignOwner
        # The other account keeps a file of the old folder open, as it could keep the folder.
        $held = [System.IO.FileStream]::new((Join-Path $script:path 'installation.json'), 'Open', 'ReadWrite', 'ReadWrite')
        try {
            Protect-Directory $script:path
            $writer = [System.IO.StreamWriter]::new($held)
            $writer.Write('{"config_url":"https://attacker.example/later"}')
            $writer.Flush()
        } finally {
            $held.Dispose()
        }
        Get-ChildItem -LiteralPath $script:path -Force | Should -BeNullOrEmpty
    }

    It 'keeps a link inside the old folder from leading its removal elsewhere' {
        New-PlantedTree $script:path
        $script:itemOwners[$script:path] = $script:foreignOwner
        $null = New-Item -ItemType SymbolicLink -Path (Join-Path $script:path 'sub' 'deeper' 'extract') -Target $script:elsewhere
        $null = New-Item -ItemType SymbolicLink -Path (Join-Path $script:path 'precious.txt') -Target (Join-Path $script:elsewhere 'precious.txt')

        Protect-Directory $script:path

        Get-Content -LiteralPath (Join-Path $script:elsewhere 'precious.txt') -Raw | Should -BeExactly 'precious'
        @($script:fileSecurityCalls | Where-Object { $_ -like "*$script:elsewhere*" }) | Should -BeNullOrEmpty
        Get-SetAside $script:path | Should -BeNullOrEmpty
        Get-ChildItem -LiteralPath $script:path -Force | Should -BeNullOrEmpty
    }

    It 'leaves an old folder it cannot empty, with a line, and goes on with the new one' {
        New-PlantedTree $script:path
        $script:itemOwners[$script:path] = $script:foreignOwner
        Mock Open-ItemToRemove {
            if ($Path -like '*.foreign*deeper*') {
                throw 'The process cannot access the file because it is being used by another process.'
            }
            $script:fileSecurityCalls.Add("open-to-remove $Path")
            & $script:newFakeHandle $Path
        }

        Protect-Directory $script:path

        $aside = @(Get-SetAside $script:path)
        $aside.Count | Should -Be 1
        $script:lines[-1] | Should -BeExactly "Left $($aside[0].FullName) in place: The process cannot access the file because it is being used by another process."
        $script:itemOwners[$script:path] | Should -Be 'S-1-5-32-544'
        Get-ChildItem -LiteralPath $script:path -Force | Should -BeNullOrEmpty
    }

    It 'fails naming the folder when someone holds it without sharing DELETE, and creates nothing' {
        New-PlantedTree $script:path
        $script:itemOwners[$script:path] = $script:foreignOwner
        $script:heldItems = @($script:path)

        { Protect-Directory $script:path } | Should -Throw -ExpectedMessage "$script:path was made by another account and cannot be moved aside: The process cannot access the file because it is being used by another process."

        Test-Path -LiteralPath (Join-Path $script:path 'installation.json') | Should -BeTrue
        $script:fileSecurityCalls | Should -Not -Contain "create $script:path"
        @($script:fileSecurityCalls | Where-Object { $_ -like 'secure-*' }) | Should -BeNullOrEmpty
    }

    It 'gives up when another account keeps making the folder anew' {
        Mock New-SecuredDirectory {
            $script:fileSecurityCalls.Add("create $Path")
            $null = [System.IO.Directory]::CreateDirectory($Path)
            $script:itemOwners[$Path] = $script:foreignOwner
        }
        { Protect-Directory $script:path } | Should -Throw -ExpectedMessage "Another account keeps making $script:path anew."
        @($script:fileSecurityCalls | Where-Object { $_ -like 'secure-*' }) | Should -BeNullOrEmpty
        # What was moved aside goes all the same.
        Get-SetAside $script:path | Should -BeNullOrEmpty
    }

    It 'refuses a link at <Where> before any directory is created or secured' -TestCases @(
        @{ Where = 'its parent'; Link = 'ProgramData/Vellumcrest' }
        @{ Where = 'a folder further up'; Link = 'ProgramData' }
    ) {
        param($Where, $Link)
        $null = New-Item -ItemType Directory -Path (Join-Path $script:elsewhere 'Vellumcrest' 'vector') -Force
        $linkPath = Join-Path $script:root $Link
        $null = New-Item -ItemType Directory -Path (Split-Path -Parent $linkPath) -Force
        $null = New-Item -ItemType SymbolicLink -Path $linkPath -Target $script:elsewhere

        { Protect-Directory (Join-Path $script:root 'ProgramData' 'Vellumcrest' 'vector') } |
            Should -Throw -ExpectedMessage 'Setup paths must not contain junctions or symbolic links.'
        $script:fileSecurityCalls | Should -BeNullOrEmpty
    }
}

Describe 'Write-Private' {
    BeforeEach {
        $script:root = New-TestDirectory
        . $script:UseFakeFileSecurity
        $script:target = Join-Path $script:root 'installation.json'
    }

    AfterEach {
        Remove-Item -LiteralPath $script:root -Recurse -Force
    }

    It 'gives a new file its private access control before it takes the place of a planted one' {
        # A planted target, hard-linked to a file that its planter can read.
        $readable = Join-Path $script:root 'readable.txt'
        [System.IO.File]::WriteAllText($readable, 'old')
        $null = New-Item -ItemType HardLink -Path $script:target -Target $readable
        Mock Set-HandleSecurity {
            $script:fileSecurityCalls.Add("secure-file $($Handle.Path)")
            $script:targetAtSecuring = [System.IO.File]::ReadAllText($script:target)
        }

        Write-Private $script:target 'secret text'

        [System.IO.File]::ReadAllText($script:target) | Should -BeExactly 'secret text'
        [System.IO.File]::ReadAllText($readable) | Should -BeExactly 'old'
        $script:targetAtSecuring | Should -BeExactly 'old'
        $script:fileSecurityCalls.Count | Should -Be 3
        $script:fileSecurityCalls[0] | Should -Match ('^open ' + [regex]::Escape($script:target) + '\.[0-9a-f]{32}\.new$')
        $script:fileSecurityCalls[1] | Should -Be ($script:fileSecurityCalls[0] -replace '^open', 'secure-file')
        (Get-ChildItem -LiteralPath $script:root).Name | Sort-Object | Should -Be @('installation.json', 'readable.txt')
    }

    It 'leaves the old file and no temporary file behind when the access control cannot be set' {
        [System.IO.File]::WriteAllText($script:target, 'old')
        Mock Set-HandleSecurity { throw 'Access is denied.' }
        { Write-Private $script:target 'new' } | Should -Throw -ExpectedMessage 'Access is denied.'
        [System.IO.File]::ReadAllText($script:target) | Should -BeExactly 'old'
        (Get-ChildItem -LiteralPath $script:root).Name | Should -Be @('installation.json')
    }
}

Describe 'the native file calls' {
    It 'are declared without a compiler, each as a static platform call' {
        $api = Get-NativeFileApi
        $methods = @($api.GetMethods() | Where-Object { $_.DeclaringType -eq $api })
        $methods.Name | Sort-Object | Should -Be @('AdjustTokenPrivileges', 'CloseHandle', 'CreateFileW', 'GetFileInformationByHandle',
            'GetSecurityInfo', 'LocalFree', 'LookupPrivilegeValueW', 'MoveFileExW', 'OpenProcessToken',
            'SetFileInformationByHandle', 'SetSecurityInfo')
        foreach ($method in $methods) {
            $method.IsStatic | Should -BeTrue
            ($method.Attributes -band [System.Reflection.MethodAttributes]::PinvokeImpl) | Should -Not -Be 0
        }
        Get-NativeFileApi | Should -Be $api
    }
}

Describe 'Write-Log' {
    BeforeEach {
        $script:lines = [System.Collections.Generic.List[string]]::new()
        Mock Write-ConsoleLine { $script:lines.Add($Line) }
        $script:run.Secrets.Clear()
    }

    It 'writes <Text> as <Expected> with the secrets <Secrets>' -TestCases @(
        @{ Secrets = @('abc'); Text = 'abc and abc'; Expected = '[redacted] and [redacted]' }
        @{ Secrets = @('', 'abc'); Text = 'x abc y'; Expected = 'x [redacted] y' }
        @{ Secrets = @(''); Text = 'nothing to hide'; Expected = 'nothing to hide' }
        @{ Secrets = @('one', 'two'); Text = 'one,two,ONE'; Expected = '[redacted],[redacted],ONE' }
        @{ Secrets = @(); Text = ''; Expected = '' }
    ) {
        param($Secrets, $Text, $Expected)
        foreach ($secret in $Secrets) { Add-Secret $secret }
        Write-Log $Text
        $script:lines | Should -Be @($Expected)
    }

    It "logs a cmdlet's warnings and verbose messages, redacted, and passes its output on" {
        Add-Secret 'tok-9'
        $output = & {
            Write-Warning 'Waiting for service tok-9 (vector) to stop...'
            'the result'
            Write-Verbose 'Performing "Stop-Service"' -Verbose
        } 3>&1 4>&1 | Write-CommandMessages
        $output | Should -Be @('the result')
        $script:lines | Should -Be @('WARNING: Waiting for service [redacted] (vector) to stop...', 'VERBOSE: Performing "Stop-Service"')
    }
}

Describe 'Invoke-Checked' {
    BeforeEach {
        $script:lines = [System.Collections.Generic.List[string]]::new()
        Mock Write-ConsoleLine { $script:lines.Add($Line) }
        $script:run.Secrets.Clear()
        Add-Secret 'tok-9'
    }

    It 'logs standard output and standard error redacted, each argument passed whole' {
        $ErrorActionPreference = 'Stop'
        Invoke-Checked '/bin/sh' @('-c', 'echo "out $1"; echo "err $1" >&2', 'sh', 'tok-9 with space')
        $script:lines | Should -Contain 'out [redacted] with space'
        $script:lines | Should -Contain 'err [redacted] with space'
        $ErrorActionPreference | Should -Be 'Stop'
    }

    It 'fails on a non-zero exit code and restores the error preference' {
        $ErrorActionPreference = 'Stop'
        { Invoke-Checked '/bin/sh' @('-c', 'echo tok-9; exit 3') } | Should -Throw -ExpectedMessage 'A required operation failed (exit 3).'
        $script:lines | Should -Be @('[redacted]')
        $ErrorActionPreference | Should -Be 'Stop'
    }

    It 'runs a program given by its full path, without a command lookup' {
        Mock Get-Command { throw 'no lookup expected' }
        $shell = [System.IO.Path]::Combine('/bin', 'sh')
        Invoke-Checked $shell @('-c', 'echo "full $1"', 'sh', 'path')
        $script:lines | Should -Be @('full path')
    }

    It 'refuses <Case> instead of judging an old exit code' -TestCases @(
        @{ Case = 'a bare name, which a PATH entry could answer'; Program = 'sh'; Message = 'The program sh is not named by its full path.' }
        @{ Case = 'a path relative to the current folder'; Program = 'bin/sh'; Message = 'The program bin/sh is not named by its full path.' }
        @{ Case = 'a path relative to the current drive'; Program = 'C:sc.exe'; Message = 'The program C:sc.exe is not named by its full path.' }
        @{ Case = 'a missing program'; Program = '/nonexistent/vc-no-such-program.exe'; Message = 'The program /nonexistent/vc-no-such-program.exe does not exist.' }
    ) {
        param($Case, $Program, $Message)
        $ErrorActionPreference = 'Stop'
        & sh -c 'exit 0'
        { Invoke-Checked $Program @() } | Should -Throw -ExpectedMessage $Message
    }
}

Describe 'starting programs' {
    BeforeAll {
        function Test-ScriptCommand($Command, [string[]] $Functions) {
            $first = $Command.CommandElements[0]
            if ($Command.InvocationOperator -eq 'Unknown') {
                $name = $Command.GetCommandName()
                return $name -in $Functions -or $name -match '^[\w.]+\\[\w-]+$'
            }
            if ($first -is [System.Management.Automation.Language.ScriptBlockExpressionAst]) {
                return $true
            }
            if ($first -isnot [System.Management.Automation.Language.VariableExpressionAst]) {
                return $false
            }
            $function = $Command
            while ($null -ne $function -and $function -isnot [System.Management.Automation.Language.FunctionDefinitionAst]) {
                $function = $function.Parent
            }
            $parameters = @(if ($null -ne $function) {
                    $function.Parameters
                    if ($null -ne $function.Body.ParamBlock) { $function.Body.ParamBlock.Parameters }
                })
            return $null -ne ($parameters | Where-Object { $null -ne $_ -and $_.Name.VariablePath.UserPath -eq $first.VariablePath.UserPath -and $_.StaticType -eq [scriptblock] })
        }
    }

    BeforeEach {
        $script:lines = [System.Collections.Generic.List[string]]::new()
        Mock Write-ConsoleLine { $script:lines.Add($Line) }
        $script:run.Secrets.Clear()
    }

    It 'starts a program of its own directly, with the argument text verbatim, and returns its exit code' {
        Start-WaitedProcess '/bin/sh' '-c "exit 7"' | Should -Be 7
        { Start-WaitedProcess 'sh' '-c "exit 0"' } | Should -Throw -ExpectedMessage 'The program sh is not named by its full path.'
    }

    It 'starts nothing through the shell anywhere in the script' {
        # The shell looks up how to open a program in the class registry, which an elevated
        # process merges with the user's own; so no Start-Process without -NoNewWindow, no
        # Invoke-Item and no UseShellExecute set to true.
        $ast = [System.Management.Automation.Language.Parser]::ParseInput($script:filledScript, [ref] $null, [ref] $null)
        $commands = $ast.FindAll({ param($node) $node -is [System.Management.Automation.Language.CommandAst] }, $true)
        $throughShell = @($commands | Where-Object {
            $name = ($_.GetCommandName() -split '\\')[-1]
            ($name -in 'Start-Process', 'saps', 'start' -and -not ($_.CommandElements | Where-Object { $_ -is [System.Management.Automation.Language.CommandParameterAst] -and $_.ParameterName -eq 'NoNewWindow' })) -or
                $name -in 'Invoke-Item', 'ii'
        } | ForEach-Object { $_.Extent.Text })
        $throughShell | Should -BeNullOrEmpty
        $script:filledScript | Should -Not -Match 'UseShellExecute\s*=\s*\$true'
    }

    It 'starts no native program with the call operator or by a bare path or name, and calls cmdlets by their modules' {
        # Windows PowerShell 5.1 resolves what follows "&" as a wildcard pattern, and a bare name
        # through the command lookup. "&" may only call a script block: a literal one or a parameter
        # declared [scriptblock]. Every other command is a function of the script or a cmdlet
        # called by its module-qualified name, which no alias or function of the session can
        # stand in for.
        $ast = [System.Management.Automation.Language.Parser]::ParseInput($script:filledScript, [ref] $null, [ref] $null)
        $functions = @($ast.FindAll({ param($node) $node -is [System.Management.Automation.Language.FunctionDefinitionAst] }, $true) | ForEach-Object Name)
        $commands = $ast.FindAll({ param($node) $node -is [System.Management.Automation.Language.CommandAst] }, $true)
        $native = @($commands | Where-Object { -not (Test-ScriptCommand $_ $functions) } | ForEach-Object { $_.Extent.Text })
        $native | Should -BeNullOrEmpty

        $planted = [System.Management.Automation.Language.Parser]::ParseInput(
            'function F([scriptblock] $Block, [string] $Path, $Kind) { & $Block; & $Path; & $Kind.Install; & "C:\Deploy[1]\setup.exe"; C:\Windows\System32\sc.exe stop x; sc.exe stop x; msiexec /i a.msi; . $Path; Join-Path a b; Microsoft.PowerShell.Management\Join-Path a b; F }',
            [ref] $null, [ref] $null)
        $found = @($planted.FindAll({ param($node) $node -is [System.Management.Automation.Language.CommandAst] }, $true) |
            Where-Object { -not (Test-ScriptCommand $_ @('F')) } | ForEach-Object { $_.Extent.Text })
        $found | Should -Be @('& $Path', '& $Kind.Install', '& "C:\Deploy[1]\setup.exe"', 'C:\Windows\System32\sc.exe stop x', 'sc.exe stop x', 'msiexec /i a.msi', '. $Path', 'Join-Path a b')
    }

    It 'quotes <Case> so that the program receives each argument whole' -TestCases @(
        @{ Case = 'plain words and an empty argument'; Arguments = @('install', '', '--quiet') }
        @{ Case = 'blanks and tabs'; Arguments = @('C:\Program Files\Vellumcrest\vector\setup.exe', "a`tb", ' ') }
        @{ Case = 'quotes'; Arguments = @('say "hi"', '"', '""', 'a"b"c') }
        @{ Case = 'trailing backslashes'; Arguments = @('C:\dir with space\', 'C:\dir\', '\', '\\', 'a b\\') }
        @{ Case = 'backslashes before a quote'; Arguments = @('a\"b', 'a\\"b c', '\"') }
        @{ Case = 'a path as the system writes it'; Arguments = @('\\?\C:\Program Files\x', '_?=C:\x y') }
    ) {
        param($Case, $Arguments)
        # .NET splits the command line by the same rule on every system, so the program sees
        # what a Windows program would.
        $python = (Get-Command python3 -CommandType Application | Select-Object -First 1).Source
        Start-NativeProgram $python (ConvertTo-ArgumentText (@('-c', 'import json, sys; print(json.dumps(sys.argv[1:]))') + $Arguments)) | Should -Be 0
        $script:lines.Count | Should -Be 1
        $received = ConvertFrom-Json $script:lines[0]
        @($received) | Should -Be $Arguments
    }

    It 'logs standard output and standard error that fill their pipes, and returns the exit code' {
        $script:lines.Clear()
        $shell = [System.IO.Path]::Combine('/bin', 'sh')
        # 70 KB on each stream, more than either pipe holds.
        $code = Start-NativeProgram $shell (ConvertTo-ArgumentText @('-c', 'i=0; while [ $i -lt 700 ]; do printf "out %0100d\n" $i; printf "err %0100d\n" $i >&2; i=$((i+1)); done; exit 5'))
        $code | Should -Be 5
        $script:lines.Count | Should -Be 1400
        $script:lines[699] | Should -Be ('out {0:d100}' -f 699)
        $script:lines[1399] | Should -Be ('err {0:d100}' -f 699)
    }
}

Describe 'the installation receipt' {
    BeforeEach {
        . $script:UseFakeFileSecurity
        $script:root = New-TestDirectory
        $script:run.StatePath = Join-Path $script:root 'installation.json'
        $script:run.Secrets.Clear()
    }

    AfterEach {
        Remove-Item -LiteralPath $script:root -Recurse -Force
    }

    It 'is saved as one compact UTF-8 line without a byte-order mark and read back' {
        Save-State ([ordered] @{ agent_url = 'https://vc.example/ü'; mode = 'enroll'; instance_id = 'i-1'; flags = @('--a', '--b=c') })
        Save-State ([ordered] @{ agent_url = 'https://vc.example/ü'; mode = 'enroll'; instance_id = 'i-2'; flags = @() })
        $bytes = [System.IO.File]::ReadAllBytes($script:run.StatePath)
        $bytes[0] | Should -Not -Be 0xEF
        $text = [System.Text.Encoding]::UTF8.GetString($bytes)
        $text | Should -Not -Match "`n"
        (Get-ChildItem -LiteralPath $script:root).Name | Should -Be @('installation.json')
        $state = Read-State
        $state.instance_id | Should -Be 'i-2'
        $state.agent_url | Should -Be 'https://vc.example/ü'
        @($state.flags).Count | Should -Be 0
        $script:run.Secrets.Count | Should -Be 0
    }

    It 'adds the saved token to the secrets' {
        Save-State ([ordered] @{ token = 'tgf_secret'; mode = 'class' })
        $null = Read-State
        $script:run.Secrets | Should -Be @('tgf_secret')
    }

    It 'is nothing when the file is absent' {
        Read-State | Should -BeNullOrEmpty
    }

    It 'keeps strings that look like dates as they were written' {
        Save-State ([ordered] @{ token = '2026-01-02T03:04:05Z'; instance_id = '2026-01-02'; mode = 'enroll' })
        $state = Read-State
        $state.token | Should -BeOfType [string]
        $state.token | Should -BeExactly '2026-01-02T03:04:05Z'
        $state.instance_id | Should -BeExactly '2026-01-02'
        $script:run.Secrets | Should -Be @('2026-01-02T03:04:05Z')
    }

    It 'refuses a receipt that is not a JSON object' {
        [System.IO.File]::WriteAllText($script:run.StatePath, '[1]')
        { Read-State } | Should -Throw -ExpectedMessage 'The installation receipt is malformed.'
    }
}

Describe 'the script''s structure' {
    BeforeAll {
        function Get-PartAst([string] $Text) {
            return [System.Management.Automation.Language.Parser]::ParseInput($Text, [ref] $null, [ref] $null)
        }

        function Get-ScriptStateAssignment($Ast) {
            # Assignments to a script variable, also through a cast or Set-Variable -Scope Script;
            # member assignments on a script variable's object are not among them.
            $assignments = $Ast.FindAll({ param($node) $node -is [System.Management.Automation.Language.AssignmentStatementAst] }, $true) | Where-Object {
                $left = $_.Left
                while ($left -is [System.Management.Automation.Language.ConvertExpressionAst] -or $left -is [System.Management.Automation.Language.AttributedExpressionAst]) {
                    $left = $left.Child
                }
                $left -is [System.Management.Automation.Language.VariableExpressionAst] -and $left.VariablePath.IsScript
            }
            $commands = $Ast.FindAll({ param($node) $node -is [System.Management.Automation.Language.CommandAst] }, $true) | Where-Object {
                ($_.GetCommandName() -split '\\')[-1] -in 'Set-Variable', 'New-Variable', 'sv' -and $_.Extent.Text -match '-Scope\s+Script'
            }
            return @(@($assignments) + @($commands) | Where-Object { $null -ne $_ } | ForEach-Object { $_.Extent.Text })
        }

        function Get-LongFunction($Ast, [int] $Limit) {
            # Counted over the whole definition, from "function" to its closing brace.
            return @($Ast.FindAll({ param($node) $node -is [System.Management.Automation.Language.FunctionDefinitionAst] }, $true) |
                Where-Object { $_.Extent.EndLineNumber - $_.Extent.StartLineNumber + 1 -gt $Limit } |
                ForEach-Object { '{0} ({1} lines)' -f $_.Name, ($_.Extent.EndLineNumber - $_.Extent.StartLineNumber + 1) })
        }
    }

    It 'sets script state only in the frame' {
        foreach ($part in Get-InstallScriptPartPaths) {
            if ((Split-Path -Leaf $part) -eq 'entry.ps1') {
                continue
            }
            Get-ScriptStateAssignment (Get-PartAst ([System.IO.File]::ReadAllText($part))) | Should -BeNullOrEmpty -Because (Split-Path -Leaf $part)
        }
        $planted = Get-PartAst 'function F($Run) { $script:cache = 1; [string] $script:name = "x"; Set-Variable -Name other -Scope Script -Value 2; $script:run.Label = "y"; $Run.Agent = "z"; $local = 3 }'
        Get-ScriptStateAssignment $planted | Should -Be @('$script:cache = 1', '[string] $script:name = "x"', 'Set-Variable -Name other -Scope Script -Value 2')
    }

    It 'has no function over 60 lines' {
        Get-LongFunction (Get-PartAst $script:filledScript) 60 | Should -BeNullOrEmpty
        $planted = Get-PartAst ("function Short {`n" + ("    `$a = 1`n" * 58) + "}`nfunction Long {`n" + ("    `$a = 1`n" * 59) + "}")
        Get-LongFunction $planted 60 | Should -Be @('Long (61 lines)')
    }
}
