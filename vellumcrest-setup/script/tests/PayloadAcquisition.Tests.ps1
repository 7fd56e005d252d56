BeforeAll {
    . (Join-Path $PSScriptRoot 'support' 'InstallScriptTestSupport.ps1')
    . (Get-InstallScriptFunctions (Get-FilledInstallScript))
    $script:run = New-SetupRun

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
        $script:run.Payloads = ConvertFrom-Json -InputObject (ConvertTo-Json -InputObject @{ $Kind = $row } -Depth 4)
    }

    function Use-Kind([string] $Kind) {
        $script:run.Agent = $Kind
        $names = Get-AgentKind $Kind
        $script:run.Label = $names.Label
        $script:run.ServiceName = $names.ServiceName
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
        $script:run.DataDir = Join-Path $script:root 'data'
        $script:run.ProgramDir = Join-Path $script:root 'program'
        $null = New-Item -ItemType Directory -Path $script:run.DataDir, $script:run.ProgramDir
        Remove-Item -LiteralPath $script:server.LogPath -ErrorAction SilentlyContinue
        $script:run.Secrets.Clear()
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

        $versionDir = Join-Path $script:run.ProgramDir '1.40.2'
        $path | Should -Be (Join-Path $versionDir 'telegraf.exe')
        Get-Content -LiteralPath $path -Raw | Should -BeExactly 'telegraf build one'
        (Get-ChildItem -LiteralPath $versionDir).Name | Sort-Object | Should -Be @('LICENSE', 'Notice.md', 'telegraf.exe')
        $script:lines | Should -Be @('Downloading telegraf 1.40.2...', 'Verified the archive checksum.')
        (Get-ChildItem -LiteralPath $script:run.DataDir).Name | Should -Be @('telegraf-1.40.2-amd64.zip')
        Get-ServedRequestCount 'telegraf.zip' | Should -Be 1
    }

    It 'reuses a cached archive whose digest the catalog gives in upper case, without a request' {
        $digest = (Get-FileHash -LiteralPath (Join-Path $script:serverRoot 'telegraf.zip') -Algorithm SHA256).Hash.ToUpperInvariant()
        Set-TestCatalog 'telegraf' '1.40.2' 'telegraf.zip' -Hash $digest
        Copy-Item -LiteralPath (Join-Path $script:serverRoot 'telegraf.zip') -Destination (Join-Path $script:run.DataDir 'telegraf-1.40.2-amd64.zip')

        Get-Payload 'telegraf' | Should -Exist

        $script:lines | Should -Be @('Verified the archive checksum.')
        Get-ServedRequestCount 'telegraf.zip' | Should -Be 0
    }

    It 'downloads a truncated cached archive again' {
        Set-TestCatalog 'telegraf' '1.40.2' 'telegraf.zip'
        $cached = Join-Path $script:run.DataDir 'telegraf-1.40.2-amd64.zip'
        $bytes = [System.IO.File]::ReadAllBytes((Join-Path $script:serverRoot 'telegraf.zip'))
        [System.IO.File]::WriteAllBytes($cached, $bytes[0..99])

        Get-Payload 'telegraf' | Should -Exist

        Get-ServedRequestCount 'telegraf.zip' | Should -Be 1
        (Get-FileHash -LiteralPath $cached).Hash | Should -Be (Get-FileHash -LiteralPath (Join-Path $script:serverRoot 'telegraf.zip')).Hash
    }

    It 'fails a download whose digest differs, leaving no partial file and the cached archive in place' {
        Set-TestCatalog 'telegraf' '1.40.2' 'telegraf.zip' -Hash ('ab' * 32)
        $cached = Join-Path $script:run.DataDir 'telegraf-1.40.2-amd64.zip'
        [System.IO.File]::WriteAllText($cached, 'stale')

        { Get-Payload 'telegraf' } | Should -Throw -ExpectedMessage 'The downloaded archive failed checksum verification.'

        (Get-ChildItem -LiteralPath $script:run.DataDir -Force).Name | Should -Be @('telegraf-1.40.2-amd64.zip')
        Get-Content -LiteralPath $cached -Raw | Should -BeExactly 'stale'
        Get-ChildItem -LiteralPath $script:run.ProgramDir | Should -BeNullOrEmpty
    }

    It 'fails a download that the server does not have, leaving no partial file' {
        Set-TestCatalog 'telegraf' '1.40.2' 'telegraf.zip'
        $script:run.Payloads.telegraf.amd64.url = "$($script:server.BaseUrl)/missing.zip"
        { Get-Payload 'telegraf' } | Should -Throw
        Get-ChildItem -LiteralPath $script:run.DataDir -Force | Should -BeNullOrEmpty
    }

    It 'downloads into a new file, not through a hard link left under the partial name' {
        Set-TestCatalog 'telegraf' '1.40.2' 'telegraf.zip'
        $outside = Join-Path $script:root 'outside.txt'
        [System.IO.File]::WriteAllText($outside, 'not yours to write')
        $null = New-Item -ItemType HardLink -Path (Join-Path $script:run.DataDir 'telegraf-1.40.2-amd64.zip.partial') -Target $outside

        Get-Payload 'telegraf' | Should -Exist

        Get-Content -LiteralPath $outside -Raw | Should -BeExactly 'not yours to write'
        (Get-ChildItem -LiteralPath $script:run.DataDir).Name | Should -Be @('telegraf-1.40.2-amd64.zip')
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
        $linkPath = Join-Path $script:run.DataDir $Link
        $null = New-Item -ItemType Directory -Path (Split-Path -Parent $linkPath) -Force
        $null = New-Item -ItemType SymbolicLink -Path $linkPath -Target $elsewhere

        { Get-Payload 'telegraf' } | Should -Throw -ExpectedMessage 'Setup paths must not contain junctions or symbolic links.'

        Get-Content -LiteralPath (Join-Path $elsewhere 'precious.txt') -Raw | Should -BeExactly 'precious'
        Get-ChildItem -LiteralPath $script:run.ProgramDir | Should -BeNullOrEmpty
    }

    It 'clears a staging directory left by an earlier run, read-only files included' {
        Set-TestCatalog 'telegraf' '1.40.2' 'telegraf.zip'
        $left = Join-Path $script:run.DataDir 'extract' 'old' 'telegraf.exe'
        $null = New-Item -ItemType Directory -Path (Split-Path -Parent $left) -Force
        [System.IO.File]::WriteAllText($left, 'an older build')
        [System.IO.File]::SetAttributes($left, [System.IO.FileAttributes]::ReadOnly)

        Get-Content -LiteralPath (Get-Payload 'telegraf') -Raw | Should -BeExactly 'telegraf build one'
        Test-Path -LiteralPath (Join-Path $script:run.DataDir 'extract') | Should -BeFalse
    }

    It 'refuses an archive with <Case>' -TestCases @(
        @{ Case = 'the executable twice at different depths'; Archive = 'telegraf-twice.zip' }
        @{ Case = 'no executable'; Archive = 'telegraf-none.zip' }
    ) {
        param($Case, $Archive)
        Set-TestCatalog 'telegraf' '1.40.2' $Archive
        { Get-Payload 'telegraf' } | Should -Throw -ExpectedMessage 'The upstream archive does not contain exactly one agent executable.'
        Get-ChildItem -LiteralPath $script:run.ProgramDir | Should -BeNullOrEmpty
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

        Test-Path -LiteralPath (Join-Path $script:run.DataDir 'extract') | Should -BeFalse
        @(Get-ChildItem -LiteralPath $script:root -Recurse -Force | Where-Object { $_.Name -like '*escaped*' }) | Should -BeNullOrEmpty
        Get-ChildItem -LiteralPath $script:run.ProgramDir | Should -BeNullOrEmpty
    }

    It 'unpacks names that only look unusual: dots inside names and folders given by their own entries' {
        New-NamedEntryArchive (Join-Path $script:serverRoot 'unusual.zip') @('telegraf-1.40.2/', 'telegraf-1.40.2/..hidden/x.txt', 'telegraf-1.40.2/telegraf.exe', 'telegraf-1.40.2/LICENSE.v2.txt')
        Set-TestCatalog 'telegraf' '1.40.2' 'unusual.zip'
        Get-Content -LiteralPath (Get-Payload 'telegraf') -Raw | Should -BeExactly 'content of telegraf-1.40.2/telegraf.exe'
        (Get-ChildItem -LiteralPath (Join-Path $script:run.ProgramDir '1.40.2')).Name | Sort-Object | Should -Be @('LICENSE.v2.txt', 'telegraf.exe')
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
        Get-ChildItem -LiteralPath $script:run.DataDir -Force | Should -BeNullOrEmpty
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
        Get-ChildItem -LiteralPath $script:run.DataDir -Force | Should -BeNullOrEmpty
        $script:lines | Should -Be @('Downloading telegraf 1.40.2...')
    }

    It "takes Elastic Agent's root launcher beside its deeper copy and copies the whole distribution" {
        Use-Kind 'elastic-agent'
        Set-TestCatalog 'elastic-agent' '9.5.5' 'elastic.zip' -Algorithm SHA512

        $path = Get-Payload 'elastic-agent'
        # A repair copies over the same directory without nesting it.
        $path = Get-Payload 'elastic-agent'

        $versionDir = Join-Path $script:run.ProgramDir '9.5.5'
        $path | Should -Be (Join-Path $versionDir 'elastic-agent.exe')
        Get-Content -LiteralPath $path -Raw | Should -BeExactly 'launcher'
        $files = Get-ChildItem -LiteralPath $versionDir -Recurse -File | ForEach-Object { [System.IO.Path]::GetRelativePath($versionDir, $_.FullName) }
        $files | Sort-Object | Should -Be @(
            [System.IO.Path]::Combine('data', 'elastic-agent-0a1b2c', 'components', 'agentbeat.yml'),
            [System.IO.Path]::Combine('data', 'elastic-agent-0a1b2c', 'elastic-agent.exe'),
            'elastic-agent.exe')
        Test-Path -LiteralPath (Join-Path $script:run.DataDir 'extract') | Should -BeFalse
    }

    It 'neither copies nor asks for the stop for an unchanged executable, and does both for a changed one' {
        # The step before the replacement sees the new copy beside the target, the target still
        # whole, and nothing of Get-Payload's own output.
        $script:replacements = [System.Collections.Generic.List[string]]::new()
        $beforeReplace = {
            $target = Join-Path $script:run.ProgramDir '1.40.2' 'telegraf.exe'
            $content = if (Test-Path -LiteralPath $target) { Get-Content -LiteralPath $target -Raw } else { 'absent' }
            $copies = @(Get-ChildItem -LiteralPath (Split-Path -Parent $target) -Filter 'telegraf.exe.*.new').Count
            $script:replacements.Add(('{0} | {1}' -f $content, $copies))
            'output that must not become the result'
        }
        Set-TestCatalog 'telegraf' '1.40.2' 'telegraf.zip'
        $path = Get-Payload 'telegraf' $beforeReplace
        $path | Should -Be (Join-Path $script:run.ProgramDir '1.40.2' 'telegraf.exe')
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
        Get-Payload 'alloy' | Should -Be (Join-Path $script:run.ProgramDir '1.21.3' 'alloy-installer-windows-amd64.exe')
        Set-TestCatalog 'alloy' '1.21.3' 'alloy-rebuilt.zip'
        Get-Content -LiteralPath (Get-Payload 'alloy') -Raw | Should -BeExactly 'alloy installer two'
        Should -Invoke Stop-AgentService -Times 0 -Exactly
    }

    It 'makes a new versioned directory for a new version and keeps the previous one' {
        Set-TestCatalog 'telegraf' '1.40.2' 'telegraf.zip'
        $previous = Get-Payload 'telegraf'
        Set-TestCatalog 'telegraf' '1.41.0' 'telegraf-next.zip'

        $next = Get-Payload 'telegraf'

        $next | Should -Be (Join-Path $script:run.ProgramDir '1.41.0' 'telegraf.exe')
        Get-Content -LiteralPath $next -Raw | Should -BeExactly 'telegraf next version'
        Get-Content -LiteralPath $previous -Raw | Should -BeExactly 'telegraf build one'
        (Get-ChildItem -LiteralPath $script:run.DataDir).Name | Sort-Object | Should -Be @('telegraf-1.40.2-amd64.zip', 'telegraf-1.41.0-amd64.zip')
    }

    It 'refuses <Case> before any request' -TestCases @(
        @{ Case = 'a kind missing from the catalog'; Change = { $script:run.Payloads = [pscustomobject] @{} } }
        @{ Case = 'an architecture missing from the catalog'; Change = { $script:run.Payloads.telegraf.PSObject.Properties.Remove('amd64') } }
        @{ Case = 'an empty digest'; Change = { $script:run.Payloads.telegraf.amd64.hash = '' } }
        @{ Case = 'a digest of the wrong length'; Change = { $script:run.Payloads.telegraf.amd64.hash = 'ab' * 33 } }
        @{ Case = 'a weak algorithm'; Change = { $script:run.Payloads.telegraf.amd64.algorithm = 'MD5'; $script:run.Payloads.telegraf.amd64.hash = 'ab' * 16 } }
        @{ Case = 'no size'; Change = { $script:run.Payloads.telegraf.amd64.PSObject.Properties.Remove('size') } }
        @{ Case = 'a size of zero'; Change = { $script:run.Payloads.telegraf.amd64.size = 0 } }
        @{ Case = 'a size that is text'; Change = { $script:run.Payloads.telegraf.amd64.size = '1000' } }
    ) {
        param($Case, $Change)
        Set-TestCatalog 'telegraf' '1.40.2' 'telegraf.zip'
        & $Change
        { Get-Payload 'telegraf' } | Should -Throw -ExpectedMessage 'The payload catalog holds no usable amd64 archive for Telegraf.'
        Get-ServedRequestCount 'telegraf.zip' | Should -Be 0
    }
}

Describe 'Get-Payload from places besides the vendor' {
    BeforeAll {
        # The catalog's URL names telegraf.zip, so that is the name every place is searched for.
        $script:archiveBytes = [System.IO.File]::ReadAllBytes((Join-Path $script:serverRoot 'telegraf.zip'))
        $script:alteredBytes = [byte[]] $script:archiveBytes.Clone()
        $script:alteredBytes[100] = $script:alteredBytes[100] -bxor 1
        $null = New-Item -ItemType Directory -Path (Join-Path $script:serverRoot 'mirror') -Force
        [System.IO.File]::WriteAllBytes((Join-Path $script:serverRoot 'mirror' 'telegraf.zip'), $script:archiveBytes)
        $null = New-Item -ItemType Directory -Path (Join-Path $script:serverRoot 'altered-mirror') -Force
        [System.IO.File]::WriteAllBytes((Join-Path $script:serverRoot 'altered-mirror' 'telegraf.zip'), $script:alteredBytes)

        function Get-Place([string] $Name) {
            switch ($Name) {
                'cache' { return $script:cached }
                'beside' { return Join-Path $script:run.InstallerFolder 'telegraf.zip' }
                'payloads' { return Join-Path $script:run.InstallerFolder 'payloads' 'telegraf.zip' }
                'share' { return Join-Path $script:shareFolder 'telegraf.zip' }
            }
        }
    }

    BeforeEach {
        $script:root = New-TestDirectory
        $script:run.DataDir = Join-Path $script:root 'data'
        $script:run.ProgramDir = Join-Path $script:root 'program'
        $script:run.InstallerFolder = Join-Path $script:root 'installer'
        $script:shareFolder = Join-Path $script:root 'share'
        $null = New-Item -ItemType Directory -Path $script:run.DataDir, $script:run.ProgramDir, (Join-Path $script:run.InstallerFolder 'payloads'), $script:shareFolder
        $script:run.PayloadSource = $null
        Remove-Item -LiteralPath $script:server.LogPath -ErrorAction SilentlyContinue
        $script:run.Secrets.Clear()
        $script:lines = [System.Collections.Generic.List[string]]::new()
        Mock Write-ConsoleLine { $script:lines.Add($Line) }
        Use-Kind 'telegraf'
        Set-TestCatalog 'telegraf' '1.40.2' 'telegraf.zip'
        $script:cached = Join-Path $script:run.DataDir 'telegraf-1.40.2-amd64.zip'
        $script:mirror = "$($script:server.BaseUrl)/mirror/"
    }

    AfterEach {
        Remove-Item -LiteralPath $script:root -Recurse -Force
    }

    It 'takes the first place that has it: <Case>' -TestCases @(
        @{ Case = 'the cache before all'; Places = @('cache', 'beside', 'payloads', 'share'); Source = 'share'; Lines = @() }
        @{ Case = 'beside the installer before its payloads folder'; Places = @('beside', 'payloads', 'share'); Source = 'share'; Lines = @('Using the archive beside the installer: {beside}') }
        @{ Case = 'the payloads folder before the source'; Places = @('payloads', 'share'); Source = 'share'; Lines = @('Using the archive beside the installer: {payloads}') }
        @{ Case = 'the folder source before the vendor'; Places = @('share'); Source = 'share'; Lines = @('Using the archive from the payload source: {share}') }
        @{ Case = 'the mirror before the vendor'; Places = @(); Source = 'mirror'; Lines = @('Downloading telegraf 1.40.2 from the mirror {mirror}telegraf.zip...') }
        @{ Case = 'the vendor last'; Places = @(); Source = 'share'; Lines = @('Downloading telegraf 1.40.2...') }
    ) {
        param($Places, $Source, $Lines)
        foreach ($place in $Places) {
            [System.IO.File]::WriteAllBytes((Get-Place $place), $script:archiveBytes)
        }
        $script:run.PayloadSource = if ($Source -eq 'mirror') { $script:mirror } else { $script:shareFolder }

        Get-Content -LiteralPath (Get-Payload 'telegraf') -Raw | Should -BeExactly 'telegraf build one'

        $expected = @($Lines | ForEach-Object {
            $_.Replace('{beside}', (Get-Place 'beside')).Replace('{payloads}', (Get-Place 'payloads')).Replace('{share}', (Get-Place 'share')).Replace('{mirror}', $script:mirror)
        }) + @('Verified the archive checksum.')
        $script:lines | Should -Be $expected
        Get-ServedRequestCount 'telegraf.zip' | Should -Be ([int] ($Lines -contains 'Downloading telegraf 1.40.2...'))
        Get-ServedRequestCount 'mirror/telegraf.zip' | Should -Be ([int] ($Source -eq 'mirror' -and $Places.Count -eq 0))
        # Whatever place it came from, it is now the cached archive, and nothing else is left.
        (Get-ChildItem -LiteralPath $script:run.DataDir -Force).Name | Should -Be @('telegraf-1.40.2-amd64.zip')
        [System.IO.File]::ReadAllBytes($script:cached) | Should -Be $script:archiveBytes
        foreach ($place in $Places | Where-Object { $_ -ne 'cache' }) {
            [System.IO.File]::ReadAllBytes((Get-Place $place)) | Should -Be $script:archiveBytes
        }
    }

    It 'installs <Kind> from beside the installer without a request' -TestCases @(
        @{ Kind = 'vector'; Version = '0.60.0'; Archive = 'vector.zip'; Algorithm = 'SHA256'; Executable = 'vector.exe' }
        @{ Kind = 'elastic-agent'; Version = '9.5.5'; Archive = 'elastic.zip'; Algorithm = 'SHA512'; Executable = 'elastic-agent.exe' }
        @{ Kind = 'alloy'; Version = '1.21.3'; Archive = 'alloy.zip'; Algorithm = 'SHA256'; Executable = 'alloy-installer-windows-amd64.exe' }
    ) {
        param($Kind, $Version, $Archive, $Algorithm, $Executable)
        Use-Kind $Kind
        Set-TestCatalog $Kind $Version $Archive -Algorithm $Algorithm
        Copy-Item -LiteralPath (Join-Path $script:serverRoot $Archive) -Destination (Join-Path $script:run.InstallerFolder $Archive)

        Get-Payload $Kind | Should -Be (Join-Path $script:run.ProgramDir $Version $Executable)

        $script:lines | Should -Be @("Using the archive beside the installer: $(Join-Path $script:run.InstallerFolder $Archive)", 'Verified the archive checksum.')
        Get-ServedRequestCount $Archive | Should -Be 0
    }

    It 'reports and passes over <Case>, then takes the next place' -TestCases @(
        @{ Case = 'an archive beside the installer altered by one byte'; Bad = 'beside'; Content = 'altered' }
        @{ Case = 'a file beside the installer longer than the catalog''s size'; Bad = 'beside'; Content = 'longer' }
        @{ Case = 'an altered archive in the payloads folder'; Bad = 'payloads'; Content = 'altered' }
    ) {
        param($Bad, $Content)
        $bytes = if ($Content -eq 'altered') { $script:alteredBytes } else { [byte[]] ($script:archiveBytes + [byte[]] @(0)) }
        [System.IO.File]::WriteAllBytes((Get-Place $Bad), $bytes)
        [System.IO.File]::WriteAllBytes((Get-Place 'share'), $script:archiveBytes)
        $script:run.PayloadSource = $script:shareFolder

        Get-Content -LiteralPath (Get-Payload 'telegraf') -Raw | Should -BeExactly 'telegraf build one'

        $script:lines | Should -Be @(
            "The archive at $(Get-Place $Bad) does not match the pinned digest; it was not used."
            "Using the archive from the payload source: $(Get-Place 'share')"
            'Verified the archive checksum.')
        [System.IO.File]::ReadAllBytes((Get-Place $Bad)) | Should -Be $bytes
        Get-ServedRequestCount 'telegraf.zip' | Should -Be 0
    }

    It 'fails with the vendor''s own failure after a non-matching archive when the vendor cannot be reached' {
        [System.IO.File]::WriteAllBytes((Get-Place 'beside'), $script:alteredBytes)
        $script:run.Payloads.telegraf.amd64.url = "$($script:server.BaseUrl)/vendor-gone/telegraf.zip"

        { Get-Payload 'telegraf' } | Should -Throw

        $script:lines[0] | Should -Be "The archive at $(Get-Place 'beside') does not match the pinned digest; it was not used."
        $script:lines[1] | Should -Be 'Downloading telegraf 1.40.2...'
        Get-ChildItem -LiteralPath $script:run.DataDir -Force | Should -BeNullOrEmpty
        Get-ChildItem -LiteralPath $script:run.ProgramDir | Should -BeNullOrEmpty
    }

    It 'takes the digest of the copy: a source <Case> after the copy <Outcome>' -TestCases @(
        @{ Case = 'swapped for an altered file'; Outcome = 'still gives the archive copied'; Before = 'good'; After = 'altered'; Used = $true }
        @{ Case = 'swapped for the archive'; Outcome = 'still gives an altered copy, which is not used'; Before = 'altered'; After = 'good'; Used = $false }
    ) {
        param($Before, $After, $Used)
        $source = Get-Place 'beside'
        $bytes = @{ good = $script:archiveBytes; altered = $script:alteredBytes }
        [System.IO.File]::WriteAllBytes($source, $bytes[$Before])
        $script:afterCopy = $bytes[$After]
        # Between the copy and its digest, the source changes.
        Mock Test-FileDigest -ParameterFilter { $Path.EndsWith('.partial') } {
            [System.IO.File]::WriteAllBytes((Join-Path $script:run.InstallerFolder 'telegraf.zip'), $script:afterCopy)
            [string]::Equals((Get-FileDigest $Path $Algorithm), $Expected, [System.StringComparison]::OrdinalIgnoreCase)
        }
        $script:run.Payloads.telegraf.amd64.url = "$($script:server.BaseUrl)/vendor-gone/telegraf.zip"

        if ($Used) {
            Get-Content -LiteralPath (Get-Payload 'telegraf') -Raw | Should -BeExactly 'telegraf build one'
            [System.IO.File]::ReadAllBytes($script:cached) | Should -Be $script:archiveBytes
        } else {
            { Get-Payload 'telegraf' } | Should -Throw
            $script:lines[0] | Should -Be "The archive at $source does not match the pinned digest; it was not used."
            Test-Path -LiteralPath $script:cached | Should -BeFalse
        }
    }

    It 'passes over a place that cannot be read, with a line, and one that lacks the file without a word' {
        # A folder under the archive's name cannot be opened as a file.
        $null = New-Item -ItemType Directory -Path (Get-Place 'beside')
        $script:run.PayloadSource = Join-Path $script:root 'no-such-share'

        Get-Payload 'telegraf' | Should -Exist

        $script:lines | Should -Be @(
            "The archive at $(Get-Place 'beside') could not be used: access was denied."
            'Downloading telegraf 1.40.2...'
            'Verified the archive checksum.')
    }

    It 'passes over a mirror <Case>' -TestCases @(
        @{ Case = 'that lacks the archive without a word'; Mirror = 'empty-mirror/'; Line = $null }
        @{ Case = 'whose archive differs with the digest line'; Mirror = 'altered-mirror/'; Line = 'The archive at {0}telegraf.zip does not match the pinned digest; it was not used.' }
        @{ Case = 'that fails with a line'; Mirror = 'failing-mirror/'; Line = 'The archive at {0}telegraf.zip could not be used: the download failed.' }
    ) {
        param($Mirror, $Line)
        $base = "$($script:server.BaseUrl)/$Mirror"
        $script:run.PayloadSource = $base
        Set-LoopbackRoutes $script:server @{ '/failing-mirror/telegraf.zip' = @{ status = 503; body = 'busy' } }
        try {
            Get-Payload 'telegraf' | Should -Exist
        } finally {
            Remove-Item -LiteralPath (Join-Path $script:serverRoot 'routes.json') -ErrorAction SilentlyContinue
        }

        $expected = @("Downloading telegraf 1.40.2 from the mirror ${base}telegraf.zip...")
        if ($null -ne $Line) {
            $expected += $Line -f $base
        }
        $script:lines | Should -Be ($expected + @('Downloading telegraf 1.40.2...', 'Verified the archive checksum.'))
        Get-ServedRequestCount "${Mirror}telegraf.zip" | Should -Be 1
        Get-ServedRequestCount 'telegraf.zip' | Should -Be 1
    }
}

Describe 'Where the archive may come from' {
    BeforeAll {
        function New-Request([hashtable] $Members) {
            $request = [pscustomobject] @{ action = 'install'; agent = 'telegraf' }
            foreach ($name in $Members.Keys) {
                $request | Add-Member -NotePropertyName $name -NotePropertyValue $Members[$name]
            }
            return $request
        }
    }

    BeforeEach {
        . $script:UseFakeFileSecurity
        $script:run.DataDir = New-TestDirectory
        $script:run.PayloadSource = $null; $script:run.InstallerFolder = $null
    }

    AfterEach {
        Remove-Item -LiteralPath $script:run.DataDir -Recurse -Force
    }

    It 'keeps what an install was given for the repairs and upgrades without it, and none forgets it' {
        # Full paths of this platform: the folder is the bootstrapper's, whatever the system.
        $deploy = Join-Path $script:run.DataDir 'Deploy'
        $other = Join-Path $script:run.DataDir 'Other'
        Use-PayloadSources $script:run (New-Request @{ payload_source = '\\fileserver\deploy$\agents'; installer_folder = $deploy })
        $script:run.PayloadSource | Should -BeExactly '\\fileserver\deploy$\agents'
        $script:run.InstallerFolder | Should -BeExactly $deploy

        # A repair: the same installer, or a newer one, without the option.
        Use-PayloadSources $script:run (New-Request @{ installer_folder = $other })
        $script:run.PayloadSource | Should -BeExactly '\\fileserver\deploy$\agents'
        $script:run.InstallerFolder | Should -BeExactly $other

        Use-PayloadSources $script:run (New-Request @{ payload_source = 'https://mirror.example:8443/agents/' })
        Use-PayloadSources $script:run (New-Request @{})
        $script:run.PayloadSource | Should -BeExactly 'https://mirror.example:8443/agents/'
        $script:run.InstallerFolder | Should -BeNullOrEmpty

        Use-PayloadSources $script:run (New-Request @{ payload_source = 'none' })
        $script:run.PayloadSource | Should -BeNullOrEmpty
        Test-Path -LiteralPath (Join-Path $script:run.DataDir 'payload-source.json') | Should -BeFalse
        Use-PayloadSources $script:run (New-Request @{})
        $script:run.PayloadSource | Should -BeNullOrEmpty
    }

    It 'refuses a request whose source is <Case>' -TestCases @(
        @{ Case = 'an http:// mirror'; Source = 'http://mirror.example/agents/' }
        @{ Case = 'a relative folder'; Source = 'agents' }
        @{ Case = 'a device path'; Source = '\\?\C:\agents' }
        @{ Case = 'a mirror with a query'; Source = 'https://mirror.example/agents/?sig=1' }
        @{ Case = 'not a text'; Source = 3 }
    ) {
        param($Source)
        { Use-PayloadSources $script:run (New-Request @{ payload_source = $Source }) } | Should -Throw -ExpectedMessage 'The archive source of the request is malformed.'
        Test-Path -LiteralPath (Join-Path $script:run.DataDir 'payload-source.json') | Should -BeFalse
    }

    It 'refuses a saved source that is malformed' {
        [System.IO.File]::WriteAllText((Join-Path $script:run.DataDir 'payload-source.json'), '{"source":"relative\\folder"}')
        { Use-PayloadSources $script:run (New-Request @{}) } | Should -Throw -ExpectedMessage 'The saved archive source is malformed. Run the installer again with --payload-source.'
    }

    It 'looks in a share and on a mirror under the catalog''s own file name' {
        $entry = [pscustomobject] @{ Url = 'https://dl.vendor.example/releases/telegraf-1.40.2_windows_amd64.zip' }
        $script:run.InstallerFolder = $null
        $script:run.PayloadSource = 'https://mirror.example/agents/'
        (Get-ArchivePlaces $entry).Url | Should -Be 'https://mirror.example/agents/telegraf-1.40.2_windows_amd64.zip'
        $script:run.PayloadSource = '\\fileserver\deploy$'
        (Get-ArchivePlaces $entry).Path | Should -Be ([System.IO.Path]::Combine('\\fileserver\deploy$', 'telegraf-1.40.2_windows_amd64.zip'))
    }
}

Describe 'the progress lines of a download' {
    BeforeEach {
        $script:run.Secrets.Clear()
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
        $script:run = New-SetupRun
    }

    BeforeEach {
        $script:root = New-TestDirectory
        $script:run.DataDir = Join-Path $script:root 'data'
        $script:run.ProgramDir = Join-Path $script:root 'program'
        $null = New-Item -ItemType Directory -Path $script:run.DataDir, $script:run.ProgramDir
        $script:run.Secrets.Clear()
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
        (Get-ChildItem -LiteralPath $script:run.DataDir).Name | Should -Be @('telegraf-1.40.2-arm64.zip')
    }

    It 'takes the x64 archive for Vector, saying so first' {
        Use-Kind 'vector'
        Set-TestCatalog 'vector' '0.60.0' 'vector.zip'
        $path = Get-Payload 'vector'
        $path | Should -Be (Join-Path $script:run.ProgramDir '0.60.0' 'vector.exe')
        (Get-ChildItem -LiteralPath (Split-Path -Parent $path)).Name | Sort-Object | Should -Be @('LICENSE.txt', 'vector.exe')
        $script:lines | Should -Be @('Vector uses its upstream x64 build through Windows 11 emulation.', 'Downloading vector 0.60.0...', 'Verified the archive checksum.')
        (Get-ChildItem -LiteralPath $script:run.DataDir).Name | Should -Be @('vector-0.60.0-amd64.zip')
    }
}
