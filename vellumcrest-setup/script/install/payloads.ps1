function Read-PayloadCatalog {
    return ConvertFrom-JsonText '__PAYLOADS__'
}

function Get-PayloadArchitecture([string] $Kind) {
    if (-not (Get-AgentKind $Kind).X64Only) {
        return '__ARCH__'
    }
    # Vector and Alloy publish x64 Windows builds only.
    if ('__ARCH__' -eq 'arm64') {
        Write-Log ('{0} uses its upstream x64 build through Windows 11 emulation.' -f $script:run.Label)
    }
    return 'amd64'
}

function Get-PayloadEntry([string] $Kind, [string] $Arch) {
    # Refuses an entry without a well-formed digest before anything is downloaded.
    $digestLengths = @{ SHA256 = 64; SHA512 = 128 }
    $entry = $null
    $kindEntry = $script:run.Payloads.PSObject.Properties[$Kind]
    if ($null -ne $kindEntry) {
        $archEntry = $kindEntry.Value.PSObject.Properties[$Arch]
        if ($null -ne $archEntry) {
            $entry = $archEntry.Value
        }
    }
    $usable = $null -ne $entry -and
        $null -ne $kindEntry.Value.PSObject.Properties['version'] -and $kindEntry.Value.version -is [string] -and $kindEntry.Value.version -ne '' -and
        $null -ne $entry.PSObject.Properties['url'] -and $entry.url -is [string] -and $entry.url -ne '' -and
        $null -ne $entry.PSObject.Properties['algorithm'] -and $entry.algorithm -is [string] -and $digestLengths.ContainsKey($entry.algorithm) -and
        $null -ne $entry.PSObject.Properties['hash'] -and $entry.hash -is [string] -and
        $entry.hash -match ('^[0-9A-Fa-f]{{{0}}}\z' -f $digestLengths[$entry.algorithm]) -and
        $null -ne $entry.PSObject.Properties['size'] -and ($entry.size -is [int] -or $entry.size -is [long]) -and $entry.size -gt 0
    if (-not $usable) {
        throw ('The payload catalog holds no usable {0} archive for {1}.' -f $Arch, $script:run.Label)
    }
    return [pscustomobject] @{
        Version = $kindEntry.Value.version
        Url = $entry.url
        Algorithm = $entry.algorithm
        Hash = $entry.hash
        Size = [long] $entry.size
    }
}

function Get-StreamDigest([System.IO.Stream] $Stream, [string] $Algorithm) {
    # Uppercase hex, from the framework's own classes: a script module's digest command would be
    # subject to the execution policy and to any module of the same command name.
    if ($Algorithm -eq 'SHA512') {
        $hasher = [System.Security.Cryptography.SHA512]::Create()
    } elseif ($Algorithm -eq 'SHA256') {
        $hasher = [System.Security.Cryptography.SHA256]::Create()
    } else {
        throw ('Unknown digest algorithm {0}.' -f $Algorithm)
    }
    try {
        return [System.BitConverter]::ToString($hasher.ComputeHash($Stream)).Replace('-', '')
    } finally {
        $hasher.Dispose()
    }
}

function Get-FileDigest([string] $Path, [string] $Algorithm) {
    $stream = Microsoft.PowerShell.Utility\New-Object System.IO.FileStream -ArgumentList (Get-ExtendedPath $Path), ([System.IO.FileMode]::Open), ([System.IO.FileAccess]::Read), ([System.IO.FileShare]::Read)
    try {
        return Get-StreamDigest $stream $Algorithm
    } finally {
        $stream.Dispose()
    }
}

function Test-FileDigest([string] $Path, [string] $Algorithm, [string] $Expected) {
    if (-not [System.IO.File]::Exists((Get-ExtendedPath $Path))) {
        return $false
    }
    return [string]::Equals((Get-FileDigest $Path $Algorithm), $Expected, [System.StringComparison]::OrdinalIgnoreCase)
}

function Open-VerifiedArchive([string] $Path, $Entry) {
    # The open stream, or nothing when the file is absent or its digest differs. The stream
    # shares reading only: while it is open, nobody can write, rename or replace the file, so
    # what is unpacked is what was verified.
    if (-not [System.IO.File]::Exists($Path)) {
        return $null
    }
    $stream = Microsoft.PowerShell.Utility\New-Object System.IO.FileStream -ArgumentList $Path, ([System.IO.FileMode]::Open), ([System.IO.FileAccess]::Read), ([System.IO.FileShare]::Read)
    $actual = Get-StreamDigest $stream $Entry.Algorithm
    if ([string]::Equals($actual, $Entry.Hash, [System.StringComparison]::OrdinalIgnoreCase)) {
        $stream.Position = 0
        return $stream
    }
    $stream.Dispose()
    return $null
}

function Wait-Task($Task) {
    # The task's result. A failure surfaces as the task's own exception, with its own message,
    # not wrapped in PowerShell's report of the method call.
    try {
        return $Task.GetAwaiter().GetResult()
    } catch [System.Management.Automation.MethodInvocationException] {
        throw $_.Exception.InnerException
    }
}

function Wait-TaskWithin($Task, [TimeSpan] $Limit, [System.IDisposable[]] $Connection, [System.Exception] $Failure) {
    # The task's result, waited for with a limit rather than cancelled: .NET Framework (Windows
    # PowerShell 5.1) looks at a cancellation token only before a read starts, and HttpClient's
    # time-out ends with the headers, so a server that stops sending would hold the run, and the
    # setup lock, forever. PowerShell 7 honours a token, but one way serves both. Past the limit,
    # disposing the client and the response aborts the connection on both runtimes, which ends
    # the request or the read; nothing then waits for the rest of the answer.
    if ($Limit -lt [TimeSpan]::Zero) {
        $Limit = [TimeSpan]::Zero
    }
    if ([System.Threading.Tasks.Task]::WaitAny([System.Threading.Tasks.Task[]] @($Task), $Limit) -lt 0) {
        foreach ($owner in $Connection) {
            $owner.Dispose()
        }
        throw $Failure
    }
    return Wait-Task $Task
}

function Get-DownloadStallLimit {
    # How long a read of the body may bring nothing before the download is given up.
    return [TimeSpan]::FromMinutes(10)
}

function New-DownloadProgress([long] $Size, [DateTime] $Start) {
    return [pscustomobject] @{ Size = $Size; LastLine = $Start; LastQuarter = 0 }
}

function Update-DownloadProgress($Progress, [long] $Received, [DateTime] $Now) {
    # A line at most every 5 seconds: once a further quarter of the size has arrived, or after
    # 30 seconds without one, so that a long download shows it goes on without filling the log.
    $quarter = [long] [Math]::Min(4, [Math]::Floor(4 * $Received / [double] $Progress.Size))
    $since = $Now - $Progress.LastLine
    if ($since -lt [TimeSpan]::FromSeconds(5)) {
        return
    }
    if ($quarter -le $Progress.LastQuarter -and $since -lt [TimeSpan]::FromSeconds(30)) {
        return
    }
    $megabyte = 1048576
    Write-Log ('Downloaded {0} of {1} MB' -f [Math]::Floor($Received / $megabyte), [Math]::Round($Progress.Size / $megabyte))
    $Progress.LastLine = $Now
    $Progress.LastQuarter = $quarter
}

function Save-Download([string] $Url, [string] $Path, [long] $Limit, [switch] $PassOverMissing) {
    # A plain GET with the platform's certificate checks, following the mirrors' redirects, each
    # through the proxy that the run's choice gives for its host; ten minutes to the answer's
    # headers. A failure names the host and its cause. With PassOverMissing, a 404 ends it
    # without a file and without an error: a mirror that lacks an archive is not a failure.
    $hostName = Get-ConnectionHostName $Url
    $client = New-SetupHttpClient $true
    try {
        $client.Timeout = [TimeSpan]::FromSeconds(600)
        $response = Wait-Task $client.GetAsync($Url, [System.Net.Http.HttpCompletionOption]::ResponseHeadersRead)
        try {
            if ([int] $response.StatusCode -eq 407) {
                # A proxy's answer in the server's place (a plain http:// target); a refused
                # tunnel to an https:// one fails as an exception instead.
                throw (New-NetworkFailure 'ProxyRefused' (Format-ProxyRefusal (Get-DestinationProxy $Url) $hostName 407) $null)
            }
            if ($PassOverMissing -and [int] $response.StatusCode -eq 404) {
                return
            }
            if (-not $response.IsSuccessStatusCode) {
                throw (New-SetupFailure (Get-ServerStatusCause ([int] $response.StatusCode)) ('The request to {0} failed: Response status code does not indicate success: {1} ({2}).' -f $hostName, [int] $response.StatusCode, $response.ReasonPhrase))
            }
            $stalled = New-NetworkFailure 'TimedOut' ('The download from {0} stopped: no data arrived for ten minutes.' -f $hostName) $null
            Copy-DownloadBody $response.Content $Path $Limit @($client, $response) $stalled
        } finally {
            $response.Dispose()
        }
    } catch {
        throw (ConvertTo-NetworkFailure $_ $Url 'ten minutes')
    } finally {
        $client.Dispose()
    }
}

function Copy-DownloadBody($Content, [string] $Path, [long] $Limit, [System.IDisposable[]] $Connection, [System.Exception] $Stalled) {
    # Streamed into a new file with a byte count, so that a wrong or hostile mirror cannot fill
    # the disk: nothing beyond the archive's size in the catalog is written. A read that brings
    # nothing for ten minutes ends the download; a slow one that keeps going does not.
    $tooLarge = 'The downloaded archive is larger than the payload catalog allows.'
    $declared = $Content.Headers.ContentLength
    if ($null -ne $declared -and $declared -gt $Limit) {
        throw $tooLarge
    }
    $body = $null
    $file = $null
    try {
        $body = Wait-Task $Content.ReadAsStreamAsync()
        $file = Microsoft.PowerShell.Utility\New-Object System.IO.FileStream -ArgumentList $Path, ([System.IO.FileMode]::CreateNew), ([System.IO.FileAccess]::Write), ([System.IO.FileShare]::None)
        $buffer = Microsoft.PowerShell.Utility\New-Object byte[] 1048576
        $total = [long] 0
        $progress = New-DownloadProgress $Limit ([DateTime]::UtcNow)
        $stallLimit = Get-DownloadStallLimit
        while ($true) {
            $count = Wait-TaskWithin $body.ReadAsync($buffer, 0, $buffer.Length) $stallLimit $Connection $Stalled
            if ($count -eq 0) {
                break
            }
            $total += $count
            if ($total -gt $Limit) {
                throw $tooLarge
            }
            $file.Write($buffer, 0, $count)
            Update-DownloadProgress $progress $total ([DateTime]::UtcNow)
        }
    } finally {
        if ($null -ne $file) {
            $file.Dispose()
        }
        if ($null -ne $body) {
            $body.Dispose()
        }
    }
}

function Get-AgentExecutableName([string] $Kind) {
    return (Get-AgentKind $Kind).Executable
}

function Find-AgentExecutable([string] $Kind, [string] $Staging) {
    $name = Get-AgentExecutableName $Kind
    $found = Microsoft.PowerShell.Utility\New-Object 'System.Collections.Generic.List[System.IO.FileInfo]'
    if ((Get-AgentKind $Kind).WholeDistribution) {
        # The launcher at the distribution root; the versioned copy below its data folder does
        # not count.
        foreach ($directory in [System.IO.Directory]::GetDirectories($Staging)) {
            $candidate = [System.IO.Path]::Combine($directory, $name)
            if ([System.IO.File]::Exists($candidate)) {
                $found.Add((Microsoft.PowerShell.Utility\New-Object System.IO.FileInfo -ArgumentList $candidate))
            }
        }
    } else {
        foreach ($file in [System.IO.Directory]::GetFiles($Staging, '*', [System.IO.SearchOption]::AllDirectories)) {
            if ([string]::Equals([System.IO.Path]::GetFileName($file), $name, [System.StringComparison]::OrdinalIgnoreCase)) {
                $found.Add((Microsoft.PowerShell.Utility\New-Object System.IO.FileInfo -ArgumentList $file))
            }
        }
    }
    if ($found.Count -ne 1) {
        throw 'The upstream archive does not contain exactly one agent executable.'
    }
    return $found[0]
}

function Copy-DirectoryContent([string] $Source, [string] $Destination) {
    # Recursively, merging into directories that exist and overwriting files.
    foreach ($directory in [System.IO.Directory]::GetDirectories($Source)) {
        $target = [System.IO.Path]::Combine($Destination, [System.IO.Path]::GetFileName($directory))
        $null = [System.IO.Directory]::CreateDirectory($target)
        Copy-DirectoryContent $directory $target
    }
    foreach ($file in [System.IO.Directory]::GetFiles($Source)) {
        [System.IO.File]::Copy($file, [System.IO.Path]::Combine($Destination, [System.IO.Path]::GetFileName($file)), $true)
    }
}

function Remove-Staging([string] $Staging) {
    # Never through a junction or link: Windows PowerShell's recursive Remove-Item would delete
    # what one points to.
    if (Test-ReparsePoint $Staging) {
        throw 'Setup paths must not contain junctions or symbolic links.'
    }
    if ([System.IO.Directory]::Exists($Staging)) {
        Remove-DirectoryContent $Staging
        [System.IO.Directory]::Delete($Staging, $false)
    } elseif ([System.IO.File]::Exists($Staging)) {
        [System.IO.File]::Delete($Staging)
    }
}

function Copy-NewFile([string] $Source, [string] $Destination) {
    # Never over an existing file: the destination is a name of this run's own.
    [System.IO.File]::Copy($Source, $Destination, $false)
}

function Get-VerifiedArchive([string] $Kind, $Entry, [string] $Archive) {
    # The verified archive, held open: the cached one, else the pinned archive from the first
    # place that has it, else the vendor's download. Whatever arrives lands in the partial file
    # in the protected data directory, is checked there and only then becomes the cached archive.
    # A repeated install or a repair needs no network while the cached archive matches.
    $archiveStream = Open-VerifiedArchive $Archive $Entry
    if ($null -ne $archiveStream) {
        return $archiveStream
    }
    $partial = $Archive + '.partial'
    try {
        $found = $false
        foreach ($place in @(Get-ArchivePlaces $Entry)) {
            if (Receive-ArchiveFromPlace $place $Kind $Entry $partial) {
                $found = $true
                break
            }
        }
        if (-not $found) {
            Save-VendorArchive $Kind $Entry $partial
        }
        Move-FileReplacing $partial $Archive
    } finally {
        Remove-PartialFile $partial
    }
    $archiveStream = Open-VerifiedArchive $Archive $Entry
    if ($null -eq $archiveStream) {
        throw 'The downloaded archive failed checksum verification.'
    }
    return $archiveStream
}

function Save-VendorArchive([string] $Kind, $Entry, [string] $Partial) {
    Write-Log ('Downloading {0} {1}...' -f $Kind, $Entry.Version)
    Remove-PartialFile $Partial
    Save-Download $Entry.Url $Partial $Entry.Size
    if (-not (Test-FileDigest $Partial $Entry.Algorithm $Entry.Hash)) {
        throw 'The downloaded archive failed checksum verification.'
    }
}

function Get-Payload([string] $Kind, [scriptblock] $BeforeReplace) {
    # BeforeReplace runs right before a changed executable takes the place of the one there,
    # the only moment a service running it must be stopped.
    $arch = Get-PayloadArchitecture $Kind
    $entry = Get-PayloadEntry $Kind $arch
    $archive = Microsoft.PowerShell.Management\Join-Path $script:run.DataDir ('{0}-{1}-{2}.zip' -f $Kind, $entry.Version, $arch)
    $archiveStream = Get-VerifiedArchive $Kind $entry $archive

    # Unpacked only after verification, from the file held open since, and only inside the
    # protected data directory.
    $staging = Get-ExtendedPath (Microsoft.PowerShell.Management\Join-Path $script:run.DataDir 'extract')
    try {
        Write-Log 'Verified the archive checksum.'
        Remove-Staging $staging
        Expand-PayloadArchive $archiveStream $staging
    } finally {
        $archiveStream.Dispose()
    }
    $target = Install-PayloadFiles $Kind $entry.Version $staging $BeforeReplace
    Remove-Staging $staging
    return $target
}

function Install-PayloadFiles([string] $Kind, [string] $Version, [string] $Staging, [scriptblock] $BeforeReplace) {
    # Places the unpacked executable (for Elastic Agent, the whole distribution) in the versioned
    # program directory and returns the executable's path.
    $extracted = Find-AgentExecutable $Kind $Staging
    $versionDir = Microsoft.PowerShell.Management\Join-Path $script:run.ProgramDir $Version
    $null = [System.IO.Directory]::CreateDirectory((Get-ExtendedPath $versionDir))
    $target = Microsoft.PowerShell.Management\Join-Path $versionDir (Get-AgentExecutableName $Kind)
    if ((Get-AgentKind $Kind).WholeDistribution) {
        # Elastic's own installer needs the complete distribution beside its launcher.
        Copy-DirectoryContent $extracted.DirectoryName (Get-ExtendedPath $versionDir)
        return $target
    }
    # The running service is stopped, and the file replaced, only when the content changed.
    $extractedHash = Get-FileDigest $extracted.FullName 'SHA256'
    if (-not (Test-FileDigest $target 'SHA256' $extractedHash)) {
        # Copied beside the target first: a failed copy leaves the previous executable
        # whole, and a running service is stopped only for the rename.
        $incoming = Get-ExtendedPath ('{0}.{1}.new' -f $target, [guid]::NewGuid().ToString('N'))
        try {
            Copy-NewFile $extracted.FullName $incoming
            if ($null -ne $BeforeReplace) {
                $null = & $BeforeReplace
            }
            Move-FileReplacing $incoming (Get-ExtendedPath $target)
        } finally {
            if ([System.IO.File]::Exists($incoming)) {
                [System.IO.File]::Delete($incoming)
            }
        }
    }
    # Licence texts travel with the binary; example configurations and the rest stay behind.
    foreach ($file in [System.IO.Directory]::GetFiles($Staging, '*', [System.IO.SearchOption]::AllDirectories)) {
        $name = [System.IO.Path]::GetFileName($file)
        if ($name -match '^(LICENSE|NOTICE|COPYING)') {
            [System.IO.File]::Copy($file, [System.IO.Path]::Combine((Get-ExtendedPath $versionDir), $name), $true)
        }
    }
    return $target
}
