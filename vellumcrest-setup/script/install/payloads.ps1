function Read-PayloadCatalog {
    return ConvertFrom-JsonText '__PAYLOADS__'
}

function Get-PayloadArchitecture([string] $Kind) {
    if ($Kind -ne 'vector' -and $Kind -ne 'alloy') {
        return '__ARCH__'
    }
    # Vector and Alloy publish x64 Windows builds only.
    if ('__ARCH__' -eq 'arm64') {
        Write-Log ('{0} uses its upstream x64 build through Windows 11 emulation.' -f $script:label)
    }
    return 'amd64'
}

function Get-PayloadEntry([string] $Kind, [string] $Arch) {
    # Refuses an entry without a well-formed digest before anything is downloaded.
    $digestLengths = @{ SHA256 = 64; SHA512 = 128 }
    $entry = $null
    $kindEntry = $script:payloads.PSObject.Properties[$Kind]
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
        $entry.hash -match ('^[0-9A-Fa-f]{{{0}}}\z' -f $digestLengths[$entry.algorithm])
    if (-not $usable) {
        throw ('The payload catalog holds no usable {0} archive for {1}.' -f $Arch, $script:label)
    }
    return [pscustomobject] @{
        Version = $kindEntry.Value.version
        Url = $entry.url
        Algorithm = $entry.algorithm
        Hash = $entry.hash
    }
}

function Test-FileDigest([string] $Path, [string] $Algorithm, [string] $Expected) {
    if (-not [System.IO.File]::Exists($Path)) {
        return $false
    }
    $actual = (Get-FileHash -LiteralPath $Path -Algorithm $Algorithm).Hash
    return [string]::Equals($actual, $Expected, [System.StringComparison]::OrdinalIgnoreCase)
}

function Open-VerifiedArchive([string] $Path, $Entry) {
    # The open stream, or nothing when the file is absent or its digest differs. The stream
    # shares reading only: while it is open, nobody can write, rename or replace the file, so
    # what is unpacked is what was verified.
    if (-not [System.IO.File]::Exists($Path)) {
        return $null
    }
    $stream = New-Object System.IO.FileStream -ArgumentList $Path, ([System.IO.FileMode]::Open), ([System.IO.FileAccess]::Read), ([System.IO.FileShare]::Read)
    $actual = (Get-FileHash -InputStream $stream -Algorithm $Entry.Algorithm).Hash
    if ([string]::Equals($actual, $Entry.Hash, [System.StringComparison]::OrdinalIgnoreCase)) {
        return $stream
    }
    $stream.Dispose()
    return $null
}

function Save-Download([string] $Url, [string] $Path) {
    try {
        Invoke-WebRequest -Uri $Url -OutFile $Path -TimeoutSec 600 -UseBasicParsing
    } catch {
        Write-SecureConnectionAdvice $_ $Url
        throw
    }
}

function Get-AgentExecutableName([string] $Kind) {
    if ($Kind -eq 'alloy') {
        return 'alloy-installer-windows-amd64.exe'
    }
    return '{0}.exe' -f $Kind
}

function Find-AgentExecutable([string] $Kind, [string] $Staging) {
    $name = Get-AgentExecutableName $Kind
    if ($Kind -eq 'elastic-agent') {
        # The launcher at the distribution root; the versioned copy below its data folder does
        # not count.
        $found = @(Get-ChildItem -LiteralPath $Staging -Directory -Force |
            ForEach-Object { Join-Path $_.FullName $name } |
            Where-Object { Test-Path -LiteralPath $_ -PathType Leaf } |
            ForEach-Object { Get-Item -LiteralPath $_ -Force })
    } else {
        $found = @(Get-ChildItem -LiteralPath $Staging -Recurse -File -Force | Where-Object { $_.Name -eq $name })
    }
    if ($found.Count -ne 1) {
        throw 'The upstream archive does not contain exactly one agent executable.'
    }
    return $found[0]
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

function Get-Payload([string] $Kind, [scriptblock] $BeforeReplace) {
    # BeforeReplace runs right before a changed executable takes the place of the one there,
    # the only moment a service running it must be stopped.
    $arch = Get-PayloadArchitecture $Kind
    $entry = Get-PayloadEntry $Kind $arch
    $archive = Join-Path $script:dataDir ('{0}-{1}-{2}.zip' -f $Kind, $entry.Version, $arch)

    # A repeated install or a repair needs no network while the cached archive matches.
    $archiveStream = Open-VerifiedArchive $archive $entry
    if ($null -eq $archiveStream) {
        Write-Log ('Downloading {0} {1}...' -f $Kind, $entry.Version)
        $partial = $archive + '.partial'
        try {
            # A file left under this name is removed, not written through: it may be a hard link
            # to a file elsewhere. The download creates a new one.
            if ([System.IO.File]::Exists($partial)) {
                [System.IO.File]::Delete($partial)
            }
            Save-Download $entry.Url $partial
            if (-not (Test-FileDigest $partial $entry.Algorithm $entry.Hash)) {
                throw 'The downloaded archive failed checksum verification.'
            }
            Move-FileReplacing $partial $archive
        } finally {
            if ([System.IO.File]::Exists($partial)) {
                [System.IO.File]::Delete($partial)
            }
        }
        $archiveStream = Open-VerifiedArchive $archive $entry
        if ($null -eq $archiveStream) {
            throw 'The downloaded archive failed checksum verification.'
        }
    }

    # Unpacked only after verification, from the file held open since, and only inside the
    # protected data directory.
    $staging = Join-Path $script:dataDir 'extract'
    try {
        Write-Log 'Verified the archive checksum.'
        Remove-Staging $staging
        Expand-Archive -LiteralPath $archive -DestinationPath $staging -Force
    } finally {
        $archiveStream.Dispose()
    }
    $extracted = Find-AgentExecutable $Kind $staging

    $versionDir = Join-Path $script:programDir $entry.Version
    $null = [System.IO.Directory]::CreateDirectory($versionDir)
    $target = Join-Path $versionDir (Get-AgentExecutableName $Kind)
    if ($Kind -eq 'elastic-agent') {
        # Elastic's own installer needs the complete distribution beside its launcher.
        Get-ChildItem -LiteralPath $extracted.DirectoryName -Force |
            Copy-Item -Destination $versionDir -Recurse -Force
    } else {
        # The running service is stopped, and the file replaced, only when the content changed.
        $extractedHash = (Get-FileHash -LiteralPath $extracted.FullName -Algorithm SHA256).Hash
        if (-not (Test-FileDigest $target 'SHA256' $extractedHash)) {
            # Copied beside the target first: a failed copy leaves the previous executable
            # whole, and a running service is stopped only for the rename.
            $incoming = '{0}.{1}.new' -f $target, [guid]::NewGuid().ToString('N')
            try {
                Copy-Item -LiteralPath $extracted.FullName -Destination $incoming
                if ($null -ne $BeforeReplace) {
                    $null = & $BeforeReplace
                }
                Move-FileReplacing $incoming $target
            } finally {
                if ([System.IO.File]::Exists($incoming)) {
                    [System.IO.File]::Delete($incoming)
                }
            }
        }
        # Licence texts travel with the binary; example configurations and the rest stay behind.
        Get-ChildItem -LiteralPath $staging -Recurse -File -Force |
            Where-Object { $_.Name -match '^(LICENSE|NOTICE|COPYING)' } |
            ForEach-Object { Copy-Item -LiteralPath $_.FullName -Destination (Join-Path $versionDir $_.Name) -Force }
    }
    Remove-Staging $staging
    return $target
}
