BeforeAll {
    . (Join-Path $PSScriptRoot 'support' 'InstallScriptTestSupport.ps1')
    $script:filledScript = Get-FilledInstallScript
    . (Get-InstallScriptFunctions $script:filledScript)
    $script:run = New-SetupRun

    $script:recordPattern = '^(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z) \[([a-z]+)\] (.*)$'

    function Get-LogText([string] $Path) {
        return [System.IO.File]::ReadAllText($Path)
    }

    function Get-LogRecords([string] $Path) {
        # Each record as time, action and text; a line in any other form fails the test.
        $text = Get-LogText $Path
        $text | Should -Match "\r\n$"
        foreach ($line in ($text -replace "\r\n$", '') -split "\r\n") {
            $line | Should -Match $script:recordPattern
            $null = $line -match $script:recordPattern
            [pscustomobject] @{
                Time = [DateTime]::ParseExact($Matches[1], "yyyy-MM-dd'T'HH:mm:ss.fff'Z'", [System.Globalization.CultureInfo]::InvariantCulture, [System.Globalization.DateTimeStyles]'AdjustToUniversal,AssumeUniversal')
                Action = $Matches[2]
                Text = $Matches[3]
            }
        }
    }
}

Describe 'the run log' {
    BeforeAll {
        Mock Write-ConsoleLine { $script:lines.Add($Line) }
        Mock Enter-SetupLock { 'lock' }
        Mock Exit-SetupLock {}
        . $script:UseFakeFileSecurity
    }

    BeforeEach {
        Enter-TestMachineFolders
        $script:lines = [System.Collections.Generic.List[string]]::new()
        $script:run.DataDir = Join-Path $env:ProgramData 'Vellumcrest' 'vector'
        $script:logPath = Join-Path $script:run.DataDir 'setup.log'
    }

    AfterEach {
        Exit-TestMachineFolders
    }

    It 'keeps every line of an install, redacted, stamped with the UTC time and the action' {
        Mock Install-Kind {
            Write-Log "Enrolling with $($InstallerProfile.enrollment_token)."
            Write-Log "first line`r`nsecond line with $($InstallerProfile.enrollment_token)"
        }
        # Records carry whole milliseconds.
        $before = [DateTime]::UtcNow
        $before = $before.AddTicks(-($before.Ticks % [TimeSpan]::TicksPerMillisecond))
        Invoke-SetupRequest (& $script:installRequest 'vector' 'tok-42') | Should -Be 0
        $after = [DateTime]::UtcNow

        $expected = @('Vector setup for Windows amd64.', 'Enrolling with [redacted].', 'first line', 'second line with [redacted]', 'Setup finished.')
        $records = @(Get-LogRecords $script:logPath)
        $records.Text | Should -Be $expected
        $records.Action | Sort-Object -Unique | Should -Be @('install')
        foreach ($record in $records) {
            $record.Time | Should -BeGreaterOrEqual $before
            $record.Time | Should -BeLessOrEqual $after
        }
        # The console gets the lines as before, without time or action.
        $script:lines | Should -BeExactly @('Vector setup for Windows amd64.', 'Enrolling with [redacted].', "first line`r`nsecond line with [redacted]", 'Setup finished.')
        $bytes = [System.IO.File]::ReadAllBytes($script:logPath)
        $bytes[0] | Should -Not -Be 0xEF
        [System.Text.Encoding]::UTF8.GetString($bytes) | Should -Not -Match 'tok-42'
    }

    It 'names the action <Action> in every record' -TestCases @(
        @{ Action = 'activate'; Named = 'activate' }
        @{ Action = 'uninstall'; Named = 'uninstall' }
        @{ Action = 'repair'; Named = 'unknown' }
    ) {
        param($Action, $Named)
        Mock Activate { Write-Log 'Installed; waiting for configuration (HTTP 0). Setup will retry each minute.' }
        Mock Remove-Agent { Write-Log 'Removed.' }
        $null = Invoke-SetupRequest ([pscustomobject] @{ action = $Action; agent = 'vector'; purge = $false })
        $records = @(Get-LogRecords $script:logPath)
        $records.Count | Should -Be $script:lines.Count
        $records.Action | Sort-Object -Unique | Should -Be @($Named)
    }

    It 'holds the waiting lines of 30 activation runs and stays within its bound' {
        $null = New-Item -ItemType Directory -Path $script:run.DataDir -Force
        $filler = ('x' * 1047000) + "`r`n"
        [System.IO.File]::WriteAllText($script:logPath, $filler)
        $waiting = 'Installed; configuration access is blocked. Review approval and quarantine in Fleet > Agents. Setup will retry each minute.'
        Mock Activate { Write-Log $waiting }
        for ($run = 0; $run -lt 30; $run++) {
            Invoke-SetupRequest ([pscustomobject] @{ action = 'activate'; agent = 'vector' }) | Should -Be 0
        }
        (Get-Item -LiteralPath $script:logPath).Length | Should -BeLessOrEqual 1048576
        $older = Get-LogText "$script:logPath.1"
        $older.StartsWith($filler) | Should -BeTrue
        $all = $older.Substring($filler.Length) + (Get-LogText $script:logPath)
        ([regex]::Matches($all, [regex]::Escape("[activate] $waiting`r`n"))).Count | Should -Be 30
        ([regex]::Matches($all, [regex]::Escape("[activate] Setup finished.`r`n"))).Count | Should -Be 30
    }

    It 'writes nothing, creates nothing and keeps the run going when the log cannot be written: <Case>' -TestCases @(
        @{ Case = 'a directory in its place'; Break = { $null = New-Item -ItemType Directory -Path $script:logPath -Force } }
        @{ Case = 'every write failing'; Break = { Mock Add-SetupLogBytes { throw 'The disk is full.' } } }
    ) {
        param($Case, $Break)
        . $Break
        Mock Install-Kind { Write-Log 'installing' }
        Invoke-SetupRequest (& $script:installRequest 'vector') | Should -Be 0
        $script:lines | Should -Be @('Vector setup for Windows amd64.', 'installing', 'Setup finished.')
        Test-Path -LiteralPath $script:logPath -PathType Leaf | Should -BeFalse
    }

    It 'never brings back a data directory that a purge removed' {
        Mock Remove-Agent {
            Write-Log 'Removing.'
            Remove-Item -LiteralPath $script:run.DataDir -Recurse -Force
            Write-Log 'Removed the service and agent binaries.'
        }
        Invoke-SetupRequest ([pscustomobject] @{ action = 'uninstall'; agent = 'vector'; purge = $true }) | Should -Be 0
        $script:lines | Should -Be @('Vector setup for Windows amd64.', 'Removing.', 'Removed the service and agent binaries.', 'Setup finished.')
        Test-Path -LiteralPath $script:run.DataDir | Should -BeFalse
    }

    It 'logs nothing for a run that ends before the data directory is protected' {
        Mock Enter-SetupLock { $null }
        Mock Get-SetupLockWaitLimit { [TimeSpan]::Zero }
        $null = New-Item -ItemType Directory -Path $script:run.DataDir -Force
        Invoke-SetupRequest (& $script:installRequest 'vector') | Should -Be 1618
        $script:lines[1] | Should -Be 'Setup failed: Another setup operation is already running for this agent.'
        Test-Path -LiteralPath $script:logPath | Should -BeFalse
    }

    Context 'a watch' {
        It 'leaves no log when it has nothing to do' {
            $null = New-Item -ItemType Directory -Path $script:run.DataDir -Force
            Mock Watch-Service {}
            Invoke-SetupRequest ([pscustomobject] @{ action = 'watch'; agent = 'vector' }) | Should -Be 0
            @(Get-ChildItem -LiteralPath $script:run.DataDir -Force).Count | Should -Be 0
        }

        It 'logs the line of a watch that acts, and its failure' {
            $null = New-Item -ItemType Directory -Path $script:run.DataDir -Force
            Mock Watch-Service { Write-Log 'Ended a service start waiting for its configuration; the service manager restarts it.' }
            Invoke-SetupRequest ([pscustomobject] @{ action = 'watch'; agent = 'vector' }) | Should -Be 0
            Mock Watch-Service { throw 'Access is denied.' }
            Invoke-SetupRequest ([pscustomobject] @{ action = 'watch'; agent = 'vector' }) | Should -Be 1
            $records = @(Get-LogRecords $script:logPath)
            $records.Text | Should -Be @('Ended a service start waiting for its configuration; the service manager restarts it.', 'Setup failed: Access is denied.', $script:failureAdvice)
            $records.Action | Sort-Object -Unique | Should -Be @('watch')
        }

        It 'writes only to the console where <Case>' -TestCases @(
            @{ Case = 'no install left a data directory'; Link = $false }
            @{ Case = 'the data directory is a link'; Link = $true }
        ) {
            param($Case, $Link)
            $elsewhere = Join-Path $script:root 'elsewhere'
            if ($Link) {
                $null = New-Item -ItemType Directory -Path $elsewhere
                $null = New-Item -ItemType Directory -Path (Split-Path -Parent $script:run.DataDir) -Force
                $null = New-Item -ItemType SymbolicLink -Path $script:run.DataDir -Target $elsewhere
            }
            Mock Watch-Service { Write-Log 'Ended a service start waiting for its configuration; the service manager restarts it.' }
            Invoke-SetupRequest ([pscustomobject] @{ action = 'watch'; agent = 'vector' }) | Should -Be 0
            $script:lines.Count | Should -Be 1
            Test-Path -LiteralPath (Join-Path $elsewhere 'setup.log') | Should -BeFalse
            if (-not $Link) {
                Test-Path -LiteralPath $env:ProgramData | Should -BeFalse
            }
        }
    }
}

Describe 'the run log bound' {
    BeforeEach {
        $script:root = New-TestDirectory
        $script:logPath = Join-Path $script:root 'setup.log'
        Mock Get-SetupLogTime { [DateTime]::new(2026, 1, 2, 3, 4, 5, 678, [DateTimeKind]::Utc) }
        Enable-SetupLog $script:run $script:root 'activate'
        $script:record = "2026-01-02T03:04:05.678Z [activate] waiting`r`n"
    }

    AfterEach {
        Disable-SetupLog $script:run
        Remove-Item -LiteralPath $script:root -Recurse -Force
    }

    It 'appends a line that ends the file at <Size> bytes <Outcome>' -TestCases @(
        @{ Size = 1048576; Outcome = 'in place'; Rotated = $false }
        @{ Size = 1048577; Outcome = 'after moving the file to setup.log.1'; Rotated = $true }
    ) {
        param($Size, $Outcome, $Rotated)
        $existing = 'y' * ($Size - $script:record.Length)
        [System.IO.File]::WriteAllText($script:logPath, $existing)
        [System.IO.File]::WriteAllText("$script:logPath.1", 'the rotation before')
        Add-SetupLogLine 'waiting'
        if ($Rotated) {
            Get-LogText $script:logPath | Should -BeExactly $script:record
            Get-LogText "$script:logPath.1" | Should -BeExactly $existing
        } else {
            Get-LogText $script:logPath | Should -BeExactly ($existing + $script:record)
            Get-LogText "$script:logPath.1" | Should -BeExactly 'the rotation before'
        }
    }

    It 'writes nothing once switched off' {
        Disable-SetupLog $script:run
        Add-SetupLogLine 'waiting'
        Test-Path -LiteralPath $script:logPath | Should -BeFalse
    }
}

Describe 'the run log of a failing quiet install, run as the bootstrapper runs it' {
    BeforeEach {
        $script:root = New-TestDirectory
        $script:environment = @{
            ProgramData = Join-Path $script:root 'ProgramData'
            ProgramFiles = Join-Path $script:root 'Program Files'
        }
    }

    AfterEach {
        Remove-Item -LiteralPath $script:root -Recurse -Force
    }

    It 'holds the failure line and the step before it, with no secret in it' {
        # Stand-ins for the Windows-only calls and for the machine-wide lock, which other suites
        # may hold; the install fails after one step, quoting the token.
        $preamble = $script:FakeFileSecurityPreamble + "`n" + @'
function global:Test-TakeLock { param($Name) 'lock' }
Set-Alias -Name Enter-SetupLock -Value Test-TakeLock -Scope Global
function global:Test-ReleaseLock { param($Lock) }
Set-Alias -Name Exit-SetupLock -Value Test-ReleaseLock -Scope Global
function global:Test-FailingInstall {
    param($Run, $InstallerProfile)
    Write-Log ('Enrolling this machine with token {0}.' -f $InstallerProfile.enrollment_token)
    throw ('The server refused the enrollment token {0}.' -f $InstallerProfile.enrollment_token)
}
Set-Alias -Name Install-Kind -Value Test-FailingInstall -Scope Global
'@
        $token = 'vce_quiet0123456789'
        $request = @{ action = 'install'; agent = 'telegraf'; profile = @{ agent_url = 'https://vc.example'; enrollment_token = $token; mode = 'enroll' } }
        $run = Start-InstallScriptProcess -Script $script:filledScript -Request $request -Preamble $preamble -Environment $script:environment
        $result = Wait-InstallScriptProcess $run

        $result.ExitCode | Should -Be 1
        $logPath = Join-Path $script:environment.ProgramData 'Vellumcrest' 'telegraf' 'setup.log'
        $records = @(Get-LogRecords $logPath)
        $records.Text | Should -Be @(
            'Telegraf setup for Windows amd64.'
            'Enrolling this machine with token [redacted].'
            'Setup failed: The server refused the enrollment token [redacted].'
            $script:failureAdvice
        )
        $records.Text | Should -Be $result.Lines
        Get-LogText $logPath | Should -Not -Match $token
    }
}
