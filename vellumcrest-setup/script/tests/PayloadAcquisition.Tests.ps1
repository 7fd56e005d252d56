BeforeAll {
    . (Join-Path $PSScriptRoot 'support' 'InstallScriptTestSupport.ps1')
    . (Get-InstallScriptFunctions (Get-FilledInstallScript))

    $script:serverRoot = New-TestDirectory
    $script:server = Start-LoopbackServer $script:serverRoot
    $archives = @{
        'telegraf.zip' = @{
            'telegraf-1.40.2/telegraf.exe' = 'telegraf build one'
            'telegraf-1.40.2/LICENSE' = 'licence text'
            'telegraf-1.40.2/docs/Notice.md' = 'notice text'
            'telegraf-1.40.2/telegraf.conf' = 'example configuration'
        }
        'telegraf-rebuilt.zip' = @{ 'telegraf-1.40.2/telegraf.exe' = 'telegraf build two' }
        'telegraf-next.zip' = @{ 'telegraf-1.41.0/telegraf.exe' = 'telegraf next version' }
        'telegraf-twice.zip' = @{ 'telegraf/telegraf.exe' = 'one'; 'telegraf/extra/telegraf.exe' = 'two' }
        'telegraf-none.zip' = @{ 'telegraf/README.md' = 'no binary' }
        'elastic.zip' = @{
            'elastic-agent-9.5.5-windows-x86_64/elastic-agent.exe' = 'launcher'
            'elastic-agent-9.5.5-windows-x86_64/data/elastic-agent-0a1b2c/elastic-agent.exe' = 'versioned copy'
            'elastic-agent-9.5.5-windows-x86_64/data/elastic-agent-0a1b2c/components/agentbeat.yml' = 'component'
        }
        'alloy.zip' = @{ 'alloy-installer-windows-amd64.exe' = 'alloy installer one' }
        'alloy-rebuilt.zip' = @{ 'alloy-installer-windows-amd64.exe' = 'alloy installer two' }
        'vector.zip' = @{ 'bin/vector.exe' = 'vector'; 'LICENSE.txt' = 'licence'; 'config/vector.yaml' = 'example' }
    }
    foreach ($name in $archives.Keys) {
        New-TestArchive -Path (Join-Path $script:serverRoot $name) -Files $archives[$name]
    }

    # A zip whose entries have exactly the given names, which a folder on disk could not hold.
    function New-NamedEntryArchive([string] $Path, [string[]] $Names) {
        $stream = [System.IO.File]::Create($Path)
        $zip = [System.IO.Compression.ZipArchive]::new($stream, [System.IO.Compression.ZipArchiveMode]::Create)
        try {
            foreach ($name in $Names) {
                $writer = [System.IO.StreamWriter]::new($zip.CreateEntry($name).Open())
                $writer.Write("content of $name")
                $writer.Dispose()
            }
        } finally {
            $zip.Dispose()
            $stream.Dispose()
        }
    }

    # A catalog row for one kind: the given served archive, with its real digest and size unless given.
    function Set-TestCatalog([string] $Kind, [string] $Version, [string] $Archive, [string] $Arch = 'amd64', [string] $Algorithm = 'SHA256', [string] $Hash, [long] $Size) {
        $served = Join-Path $script:serverRoot $Archive
        if (-not $Hash) {
            $Hash = (Get-FileHash -LiteralPath $served -Algorithm $Algorithm).Hash.ToLowerInvariant()
        }
        if (-not $Size) {
            $Size = if (Test-Path -LiteralPath $served) { (Get-Item -LiteralPath $served).Length } else { 1000 }
        }
        $row = @{ version = $Version }
        $row[$Arch] = @{ url = "$($script:server.BaseUrl)/$Archive"; algorithm = $Algorithm; hash = $Hash; size = $Size }
        $script:payloads = ConvertFrom-Json -InputObject (ConvertTo-Json -InputObject @{ $Kind = $row } -Depth 4)
    }

    function Use-Kind([string] $Kind) {
        $script:agent = $Kind
        $names = Get-AgentKind $Kind
        $script:label = $names.Label
        $script:serviceName = $names.ServiceName
    }

    function Get-ServedRequestCount([string] $Archive) {
        return @(Get-LoopbackRequests $script:server | Where-Object { $_.path -eq "/$Archive" }).Count
    }
}

AfterAll {
    Stop-LoopbackServer $script:server
    Remove-Item -LiteralPath $script:serverRoot -Recurse -Force
}

Describe 'Get-Payload' {
    BeforeEach {
        $script:root = New-TestDirectory
        $script:dataDir = Join-Path $script:root 'data'
        $script:programDir = Join-Path $script:root 'program'
        $null = New-Item -ItemType Directory -Path $script:dataDir, $script:programDir
        Remove-Item -LiteralPath $script:server.LogPath -ErrorAction SilentlyContinue
        $script:Secrets = [System.Collections.Generic.List[string]]::new()
        $script:lines = [System.Collections.Generic.List[string]]::new()
        Mock Write-ConsoleLine { $script:lines.Add($Line) }
        Mock Get-AgentService { 'service' }
        Mock Stop-AgentService {}
        Use-Kind 'telegraf'
    }

    AfterEach {
        Remove-Item -LiteralPath $script:root -Recurse -Force
    }

    It 'downloads, verifies, unpacks and places the executable with its licence files only' {
        Set-TestCatalog 'telegraf' '1.40.2' 'telegraf.zip'

        $path = Get-Payload 'telegraf'

        $versionDir = Join-Path $script:programDir '1.40.2'
        $path | Should -Be (Join-Path $versionDir 'telegraf.exe')
        Get-Content -LiteralPath $path -Raw | Should -BeExactly 'telegraf build one'
        (Get-ChildItem -LiteralPath $versionDir).Name | Sort-Object | Should -Be @('LICENSE', 'Notice.md', 'telegraf.exe')
        $script:lines | Should -Be @('Downloading telegraf 1.40.2...', 'Verified the archive checksum.')
        (Get-ChildItem -LiteralPath $script:dataDir).Name | Should -Be @('telegraf-1.40.2-amd64.zip')
        Get-ServedRequestCount 'telegraf.zip' | Should -Be 1
    }

    It 'reuses a cached archive whose digest the catalog gives in upper case, without a request' {
        $digest = (Get-FileHash -LiteralPath (Join-Path $script:serverRoot 'telegraf.zip') -Algorithm SHA256).Hash.ToUpperInvariant()
        Set-TestCatalog 'telegraf' '1.40.2' 'telegraf.zip' -Hash $digest
        Copy-Item -LiteralPath (Join-Path $script:serverRoot 'telegraf.zip') -Destination (Join-Path $script:dataDir 'telegraf-1.40.2-amd64.zip')

        Get-Payload 'telegraf' | Should -Exist

        $script:lines | Should -Be @('Verified the archive checksum.')
        Get-ServedRequestCount 'telegraf.zip' | Should -Be 0
    }

    It 'downloads a truncated cached archive again' {
        Set-TestCatalog 'telegraf' '1.40.2' 'telegraf.zip'
        $cached = Join-Path $script:dataDir 'telegraf-1.40.2-amd64.zip'
        $bytes = [System.IO.File]::ReadAllBytes((Join-Path $script:serverRoot 'telegraf.zip'))
        [System.IO.File]::WriteAllBytes($cached, $bytes[0..99])

        Get-Payload 'telegraf' | Should -Exist

        Get-ServedRequestCount 'telegraf.zip' | Should -Be 1
        (Get-FileHash -LiteralPath $cached).Hash | Should -Be (Get-FileHash -LiteralPath (Join-Path $script:serverRoot 'telegraf.zip')).Hash
    }

    It 'fails a download whose digest differs, leaving no partial file and the cached archive in place' {
        Set-TestCatalog 'telegraf' '1.40.2' 'telegraf.zip' -Hash ('ab' * 32)
        $cached = Join-Path $script:dataDir 'telegraf-1.40.2-amd64.zip'
        [System.IO.File]::WriteAllText($cached, 'stale')

        { Get-Payload 'telegraf' } | Should -Throw -ExpectedMessage 'The downloaded archive failed checksum verification.'

        (Get-ChildItem -LiteralPath $script:dataDir -Force).Name | Should -Be @('telegraf-1.40.2-amd64.zip')
        Get-Content -LiteralPath $cached -Raw | Should -BeExactly 'stale'
        Get-ChildItem -LiteralPath $script:programDir | Should -BeNullOrEmpty
    }

    It 'fails a download that the server does not have, leaving no partial file' {
        Set-TestCatalog 'telegraf' '1.40.2' 'telegraf.zip'
        $script:payloads.telegraf.amd64.url = "$($script:server.BaseUrl)/missing.zip"
        { Get-Payload 'telegraf' } | Should -Throw
        Get-ChildItem -LiteralPath $script:dataDir -Force | Should -BeNullOrEmpty
    }

    It 'downloads into a new file, not through a hard link left under the partial name' {
        Set-TestCatalog 'telegraf' '1.40.2' 'telegraf.zip'
        $outside = Join-Path $script:root 'outside.txt'
        [System.IO.File]::WriteAllText($outside, 'not yours to write')
        $null = New-Item -ItemType HardLink -Path (Join-Path $script:dataDir 'telegraf-1.40.2-amd64.zip.partial') -Target $outside

        Get-Payload 'telegraf' | Should -Exist

        Get-Content -LiteralPath $outside -Raw | Should -BeExactly 'not yours to write'
        (Get-ChildItem -LiteralPath $script:dataDir).Name | Should -Be @('telegraf-1.40.2-amd64.zip')
    }

    It 'refuses a staging directory with a link <Where>, removing nothing through it' -TestCases @(
        @{ Where = 'in its place'; Link = 'extract' }
        @{ Where = 'inside it'; Link = 'extract/telegraf-1.40.2/docs' }
    ) {
        param($Where, $Link)
        Set-TestCatalog 'telegraf' '1.40.2' 'telegraf.zip'
        $elsewhere = Join-Path $script:root 'elsewhere'
        $null = New-Item -ItemType Directory -Path $elsewhere
        [System.IO.File]::WriteAllText((Join-Path $elsewhere 'precious.txt'), 'precious')
        $linkPath = Join-Path $script:dataDir $Link
        $null = New-Item -ItemType Directory -Path (Split-Path -Parent $linkPath) -Force
        $null = New-Item -ItemType SymbolicLink -Path $linkPath -Target $elsewhere

        { Get-Payload 'telegraf' } | Should -Throw -ExpectedMessage 'Setup paths must not contain junctions or symbolic links.'

        Get-Content -LiteralPath (Join-Path $elsewhere 'precious.txt') -Raw | Should -BeExactly 'precious'
        Get-ChildItem -LiteralPath $script:programDir | Should -BeNullOrEmpty
    }

    It 'clears a staging directory left by an earlier run, read-only files included' {
        Set-TestCatalog 'telegraf' '1.40.2' 'telegraf.zip'
        $left = Join-Path $script:dataDir 'extract' 'old' 'telegraf.exe'
        $null = New-Item -ItemType Directory -Path (Split-Path -Parent $left) -Force
        [System.IO.File]::WriteAllText($left, 'an older build')
        [System.IO.File]::SetAttributes($left, [System.IO.FileAttributes]::ReadOnly)

        Get-Content -LiteralPath (Get-Payload 'telegraf') -Raw | Should -BeExactly 'telegraf build one'
        Test-Path -LiteralPath (Join-Path $script:dataDir 'extract') | Should -BeFalse
    }

    It 'refuses an archive with <Case>' -TestCases @(
        @{ Case = 'the executable twice at different depths'; Archive = 'telegraf-twice.zip' }
        @{ Case = 'no executable'; Archive = 'telegraf-none.zip' }
    ) {
        param($Case, $Archive)
        Set-TestCatalog 'telegraf' '1.40.2' $Archive
        { Get-Payload 'telegraf' } | Should -Throw -ExpectedMessage 'The upstream archive does not contain exactly one agent executable.'
        Get-ChildItem -LiteralPath $script:programDir | Should -BeNullOrEmpty
    }

    It 'refuses an archive with the entry <Name>, writing nothing at all' -TestCases @(
        @{ Name = '../escaped.txt' }
        @{ Name = '..\escaped.txt' }
        @{ Name = 'telegraf/../../escaped.txt' }
        @{ Name = 'telegraf/.. /escaped.txt' }
        @{ Name = '/escaped.txt' }
        @{ Name = '\\server\share\escaped.txt' }
        @{ Name = 'C:/escaped.txt' }
        @{ Name = 'C:escaped.txt' }
        @{ Name = 'telegraf/telegraf.exe:stream' }
        @{ Name = 'telegraf/NUL.txt' }
    ) {
        param($Name)
        # The bad entry comes last, after the executable and a folder, so a check made while
        # writing would already have written those.
        New-NamedEntryArchive (Join-Path $script:serverRoot 'climbing.zip') @('telegraf/', 'telegraf/telegraf.exe', $Name)
        Set-TestCatalog 'telegraf' '1.40.2' 'climbing.zip'

        { Get-Payload 'telegraf' } | Should -Throw -ExpectedMessage "The upstream archive holds an entry outside its folder: $Name"

        Test-Path -LiteralPath (Join-Path $script:dataDir 'extract') | Should -BeFalse
        @(Get-ChildItem -LiteralPath $script:root -Recurse -Force | Where-Object { $_.Name -like '*escaped*' }) | Should -BeNullOrEmpty
        Get-ChildItem -LiteralPath $script:programDir | Should -BeNullOrEmpty
    }

    It 'unpacks names that only look unusual: dots inside names and folders given by their own entries' {
        New-NamedEntryArchive (Join-Path $script:serverRoot 'unusual.zip') @('telegraf-1.40.2/', 'telegraf-1.40.2/..hidden/x.txt', 'telegraf-1.40.2/telegraf.exe', 'telegraf-1.40.2/LICENSE.v2.txt')
        Set-TestCatalog 'telegraf' '1.40.2' 'unusual.zip'
        Get-Content -LiteralPath (Get-Payload 'telegraf') -Raw | Should -BeExactly 'content of telegraf-1.40.2/telegraf.exe'
        (Get-ChildItem -LiteralPath (Join-Path $script:programDir '1.40.2')).Name | Sort-Object | Should -Be @('LICENSE.v2.txt', 'telegraf.exe')
    }

    It 'stops a download that <Case> once it passes the size in the catalog, leaving no partial file' -TestCases @(
        @{ Case = 'declares a greater length'; Route = $null }
        @{ Case = 'runs on without a declared length'; Route = @{ stream = 8000000 } }
    ) {
        param($Case, $Route)
        Set-TestCatalog 'telegraf' '1.40.2' 'telegraf.zip' -Size 100
        if ($null -ne $Route) {
            Set-LoopbackRoutes $script:server @{ '/telegraf.zip' = $Route }
        }
        try {
            { Get-Payload 'telegraf' } | Should -Throw -ExpectedMessage 'The downloaded archive is larger than the payload catalog allows.'
        } finally {
            Remove-Item -LiteralPath (Join-Path $script:serverRoot 'routes.json') -ErrorAction SilentlyContinue
        }
        Get-ChildItem -LiteralPath $script:dataDir -Force | Should -BeNullOrEmpty
        Get-ServedRequestCount 'telegraf.zip' | Should -Be 1
    }

    It 'gives up a download whose server stops sending mid-body, leaving no partial file' {
        Mock Get-DownloadStallLimit { [TimeSpan]::FromSeconds(2) }
        Set-TestCatalog 'telegraf' '1.40.2' 'telegraf.zip' -Size 100000
        Set-LoopbackRoutes $script:server @{ '/telegraf.zip' = @{ stall = 1000 } }
        $clock = [System.Diagnostics.Stopwatch]::StartNew()
        try {
            { Get-Payload 'telegraf' } | Should -Throw -ExpectedMessage 'The download from 127.0.0.1 stopped: no data arrived for ten minutes.'
        } finally {
            Remove-Item -LiteralPath (Join-Path $script:serverRoot 'routes.json') -ErrorAction SilentlyContinue
        }
        # Well below the real limit: the stalled read was left, not waited for to its end.
        $clock.Elapsed.TotalSeconds | Should -BeLessThan 120
        Get-ChildItem -LiteralPath $script:dataDir -Force | Should -BeNullOrEmpty
        $script:lines | Should -Be @('Downloading telegraf 1.40.2...')
    }

    It "takes Elastic Agent's root launcher beside its deeper copy and copies the whole distribution" {
        Use-Kind 'elastic-agent'
        Set-TestCatalog 'elastic-agent' '9.5.5' 'elastic.zip' -Algorithm SHA512

        $path = Get-Payload 'elastic-agent'
        # A repair copies over the same directory without nesting it.
        $path = Get-Payload 'elastic-agent'

        $versionDir = Join-Path $script:programDir '9.5.5'
        $path | Should -Be (Join-Path $versionDir 'elastic-agent.exe')
        Get-Content -LiteralPath $path -Raw | Should -BeExactly 'launcher'
        $files = Get-ChildItem -LiteralPath $versionDir -Recurse -File | ForEach-Object { [System.IO.Path]::GetRelativePath($versionDir, $_.FullName) }
        $files | Sort-Object | Should -Be @(
            [System.IO.Path]::Combine('data', 'elastic-agent-0a1b2c', 'components', 'agentbeat.yml'),
            [System.IO.Path]::Combine('data', 'elastic-agent-0a1b2c', 'elastic-agent.exe'),
            'elastic-agent.exe')
        Test-Path -LiteralPath (Join-Path $script:dataDir 'extract') | Should -BeFalse
    }

    It 'neither copies nor asks for the stop for an unchanged executable, and does both for a changed one' {
        # The step before the replacement sees the new copy beside the target, the target still
        # whole, and nothing of Get-Payload's own output.
        $script:replacements = [System.Collections.Generic.List[string]]::new()
        $beforeReplace = {
            $target = Join-Path $script:programDir '1.40.2' 'telegraf.exe'
            $content = if (Test-Path -LiteralPath $target) { Get-Content -LiteralPath $target -Raw } else { 'absent' }
            $copies = @(Get-ChildItem -LiteralPath (Split-Path -Parent $target) -Filter 'telegraf.exe.*.new').Count
            $script:replacements.Add(('{0} | {1}' -f $content, $copies))
            'output that must not become the result'
        }
        Set-TestCatalog 'telegraf' '1.40.2' 'telegraf.zip'
        $path = Get-Payload 'telegraf' $beforeReplace
        $path | Should -Be (Join-Path $script:programDir '1.40.2' 'telegraf.exe')
        $placed = [DateTime]::new(2020, 1, 1, 0, 0, 0, [DateTimeKind]::Utc)
        [System.IO.File]::SetLastWriteTimeUtc($path, $placed)

        Get-Payload 'telegraf' $beforeReplace | Should -Be $path
        [System.IO.File]::GetLastWriteTimeUtc($path) | Should -Be $placed

        Set-TestCatalog 'telegraf' '1.40.2' 'telegraf-rebuilt.zip'
        Get-Payload 'telegraf' $beforeReplace | Should -Be $path
        Get-Content -LiteralPath $path -Raw | Should -BeExactly 'telegraf build two'
        $script:replacements | Should -Be @('absent | 1', 'telegraf build one | 1')
        (Get-ChildItem -LiteralPath (Split-Path -Parent $path)).Name | Sort-Object | Should -Be @('LICENSE', 'Notice.md', 'telegraf.exe')
        # Stopping a service is the caller's to decide, inside its own restoring scope.
        Should -Invoke Stop-AgentService -Times 0 -Exactly
    }

    It 'keeps the previous executable whole when <Case>' -TestCases @(
        @{ Case = 'the copy fails'; CopyFails = $true; StopFails = $false; Stops = 0; Message = 'No space left on device.' }
        @{ Case = 'the step before the replacement fails'; CopyFails = $false; StopFails = $true; Stops = 1; Message = 'Service vellumcrest-telegraf cannot be stopped.' }
    ) {
        param($Case, $CopyFails, $StopFails, $Stops, $Message)
        Set-TestCatalog 'telegraf' '1.40.2' 'telegraf.zip'
        $path = Get-Payload 'telegraf'
        Set-TestCatalog 'telegraf' '1.40.2' 'telegraf-rebuilt.zip'
        if ($CopyFails) {
            Mock Copy-NewFile { throw 'No space left on device.' }
        }
        $script:stops = 0
        $beforeReplace = {
            $script:stops++
            if ($StopFails) {
                throw 'Service vellumcrest-telegraf cannot be stopped.'
            }
        }

        { Get-Payload 'telegraf' $beforeReplace } | Should -Throw -ExpectedMessage $Message

        $script:stops | Should -Be $Stops
        Get-Content -LiteralPath $path -Raw | Should -BeExactly 'telegraf build one'
        (Get-ChildItem -LiteralPath (Split-Path -Parent $path)).Name | Sort-Object | Should -Be @('LICENSE', 'Notice.md', 'telegraf.exe')
    }

    It 'replaces a changed Alloy installer, which no service runs, without a step before' {
        Use-Kind 'alloy'
        Set-TestCatalog 'alloy' '1.21.3' 'alloy.zip'
        Get-Payload 'alloy' | Should -Be (Join-Path $script:programDir '1.21.3' 'alloy-installer-windows-amd64.exe')
        Set-TestCatalog 'alloy' '1.21.3' 'alloy-rebuilt.zip'
        Get-Content -LiteralPath (Get-Payload 'alloy') -Raw | Should -BeExactly 'alloy installer two'
        Should -Invoke Stop-AgentService -Times 0 -Exactly
    }

    It 'makes a new versioned directory for a new version and keeps the previous one' {
        Set-TestCatalog 'telegraf' '1.40.2' 'telegraf.zip'
        $previous = Get-Payload 'telegraf'
        Set-TestCatalog 'telegraf' '1.41.0' 'telegraf-next.zip'

        $next = Get-Payload 'telegraf'

        $next | Should -Be (Join-Path $script:programDir '1.41.0' 'telegraf.exe')
        Get-Content -LiteralPath $next -Raw | Should -BeExactly 'telegraf next version'
        Get-Content -LiteralPath $previous -Raw | Should -BeExactly 'telegraf build one'
        (Get-ChildItem -LiteralPath $script:dataDir).Name | Sort-Object | Should -Be @('telegraf-1.40.2-amd64.zip', 'telegraf-1.41.0-amd64.zip')
    }

    It 'refuses <Case> before any request' -TestCases @(
        @{ Case = 'a kind missing from the catalog'; Change = { $script:payloads = [pscustomobject] @{} } }
        @{ Case = 'an architecture missing from the catalog'; Change = { $script:payloads.telegraf.PSObject.Properties.Remove('amd64') } }
        @{ Case = 'an empty digest'; Change = { $script:payloads.telegraf.amd64.hash = '' } }
        @{ Case = 'a digest of the wrong length'; Change = { $script:payloads.telegraf.amd64.hash = 'ab' * 33 } }
        @{ Case = 'a weak algorithm'; Change = { $script:payloads.telegraf.amd64.algorithm = 'MD5'; $script:payloads.telegraf.amd64.hash = 'ab' * 16 } }
        @{ Case = 'no size'; Change = { $script:payloads.telegraf.amd64.PSObject.Properties.Remove('size') } }
        @{ Case = 'a size of zero'; Change = { $script:payloads.telegraf.amd64.size = 0 } }
        @{ Case = 'a size that is text'; Change = { $script:payloads.telegraf.amd64.size = '1000' } }
    ) {
        param($Case, $Change)
        Set-TestCatalog 'telegraf' '1.40.2' 'telegraf.zip'
        & $Change
        { Get-Payload 'telegraf' } | Should -Throw -ExpectedMessage 'The payload catalog holds no usable amd64 archive for Telegraf.'
        Get-ServedRequestCount 'telegraf.zip' | Should -Be 0
    }
}

Describe 'the progress lines of a download' {
    BeforeEach {
        $script:Secrets = [System.Collections.Generic.List[string]]::new()
        $script:lines = [System.Collections.Generic.List[string]]::new()
        Mock Write-ConsoleLine { $script:lines.Add("$([int] ($script:now - $script:start).TotalSeconds)s $Line") }
        $script:start = [DateTime]::new(2026, 12, 14, 10, 0, 0, [DateTimeKind]::Utc)
    }

    It 'writes a line <Case>' -TestCases @(
        @{
            Case = 'for each further quarter, but never within 5 seconds of the last'
            # Seconds and megabytes received of 400.
            Reads = @(@(1, 50), @(3, 120), @(6, 130), @(8, 210), @(10, 390), @(12, 400))
            Expected = @('6s Downloaded 130 of 400 MB', '12s Downloaded 400 of 400 MB')
        }
        @{
            Case = 'every 30 seconds while a slow download stays within one quarter'
            Reads = @(@(10, 10), @(29, 20), @(30, 30), @(45, 40), @(59, 50), @(61, 60))
            Expected = @('30s Downloaded 30 of 400 MB', '61s Downloaded 60 of 400 MB')
        }
        @{
            Case = 'at most once for a quarter already shown'
            Reads = @(@(5, 100), @(11, 101), @(20, 199), @(26, 200))
            Expected = @('5s Downloaded 100 of 400 MB', '26s Downloaded 200 of 400 MB')
        }
    ) {
        param($Case, $Reads, $Expected)
        $progress = New-DownloadProgress (400 * 1048576) $script:start
        foreach ($read in $Reads) {
            $script:now = $script:start.AddSeconds($read[0])
            Update-DownloadProgress $progress ([long] $read[1] * 1048576) $script:now
        }
        $script:lines | Should -Be $Expected
    }
}

Describe 'Get-Payload in an arm64 build' {
    BeforeAll {
        . (Get-InstallScriptFunctions (Get-FilledInstallScript -Arch 'arm64' -TripleArch 'aarch64'))
    }

    BeforeEach {
        $script:root = New-TestDirectory
        $script:dataDir = Join-Path $script:root 'data'
        $script:programDir = Join-Path $script:root 'program'
        $null = New-Item -ItemType Directory -Path $script:dataDir, $script:programDir
        $script:Secrets = [System.Collections.Generic.List[string]]::new()
        $script:lines = [System.Collections.Generic.List[string]]::new()
        Mock Write-ConsoleLine { $script:lines.Add($Line) }
        Mock Get-AgentService { $null }
    }

    AfterEach {
        Remove-Item -LiteralPath $script:root -Recurse -Force
    }

    It 'takes the arm64 archive for Telegraf' {
        Use-Kind 'telegraf'
        Set-TestCatalog 'telegraf' '1.40.2' 'telegraf.zip' -Arch 'arm64'
        Get-Payload 'telegraf' | Should -Exist
        $script:lines | Should -Be @('Downloading telegraf 1.40.2...', 'Verified the archive checksum.')
        (Get-ChildItem -LiteralPath $script:dataDir).Name | Should -Be @('telegraf-1.40.2-arm64.zip')
    }

    It 'takes the x64 archive for Vector, saying so first' {
        Use-Kind 'vector'
        Set-TestCatalog 'vector' '0.60.0' 'vector.zip'
        $path = Get-Payload 'vector'
        $path | Should -Be (Join-Path $script:programDir '0.60.0' 'vector.exe')
        (Get-ChildItem -LiteralPath (Split-Path -Parent $path)).Name | Sort-Object | Should -Be @('LICENSE.txt', 'vector.exe')
        $script:lines | Should -Be @('Vector uses its upstream x64 build through Windows 11 emulation.', 'Downloading vector 0.60.0...', 'Verified the archive checksum.')
        (Get-ChildItem -LiteralPath $script:dataDir).Name | Should -Be @('vector-0.60.0-amd64.zip')
    }
}
