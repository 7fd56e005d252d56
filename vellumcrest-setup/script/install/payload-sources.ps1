# Where an agent's archive may come from on a machine that cannot reach the vendor: the folder of
# the installer that was started (deployment tools put their content there) and a "payloads"
# folder in it, then the folder, share or mirror that --payload-source named or an earlier
# install saved. The pinned digest decides what is used, so a source may be a share that anyone
# can write: a file there is only read, copied through one open handle into the partial file in
# the protected data directory, and the digest is taken of that copy, never of the source.
#
# The request's member "payload_source" carries --payload-source as the bootstrapper checked it:
# "none", a folder "X:\...", a share "\\server\share\..." or a mirror "https://host[:port]/path/";
# "installer_folder" is the folder of the installer that was started. Only install requests
# have them.

function Get-SavedPayloadSourcePath {
    return Microsoft.PowerShell.Management\Join-Path $script:run.DataDir 'payload-source.json'
}

function Test-PayloadSource($Source) {
    # The forms that the bootstrapper passes on; anything else is refused.
    if ($Source -isnot [string]) {
        return $false
    }
    $name = '[^\x00-\x1f<>:"/\\|?*]+'
    $folder = '[A-Za-z]:\\(?:{0}(?:\\{0})*)?' -f $name
    $share = '\\\\[A-Za-z0-9._-]*[A-Za-z0-9][A-Za-z0-9._-]*(?:\\{0})+' -f $name
    $mirror = 'https://[A-Za-z0-9.:\[\]-]+/(?:[A-Za-z0-9._~%-]+/)*'
    return [regex]::IsMatch($Source, ('\A(?:{0}|{1}|{2})\z' -f $folder, $share, $mirror))
}

function Read-SavedPayloadSource {
    # The source saved by an earlier install with --payload-source, or nothing.
    return Read-SavedSetting (Get-SavedPayloadSourcePath) 'source' { param($Source) Test-PayloadSource $Source } 'The saved archive source is malformed. Run the installer again with --payload-source.'
}

function Save-PayloadSource($Source) {
    # Nothing for no source.
    Save-Setting (Get-SavedPayloadSourcePath) 'source' $Source
}

function Use-PayloadSources($Run, $Request) {
    # Settles the install's places besides the cache and the vendor, and keeps what
    # --payload-source gave for the repairs and upgrades that run without it.
    $Run.InstallerFolder = $null
    $folder = $Request.PSObject.Properties['installer_folder']
    if ($null -ne $folder -and $folder.Value -is [string] -and [System.IO.Path]::IsPathRooted($folder.Value)) {
        $Run.InstallerFolder = $folder.Value
    }
    $member = $Request.PSObject.Properties['payload_source']
    if ($null -eq $member) {
        $Run.PayloadSource = Read-SavedPayloadSource
        return
    }
    if (-not ($member.Value -ceq 'none' -or (Test-PayloadSource $member.Value))) {
        throw 'The archive source of the request is malformed.'
    }
    $Run.PayloadSource = $member.Value
    if ($member.Value -ceq 'none') {
        $Run.PayloadSource = $null
    }
    Save-PayloadSource $Run.PayloadSource
}

function Get-ArchiveFileName($Entry) {
    # The name the vendor publishes the archive under: the last segment of the catalog's URL.
    $name = [System.Uri]::UnescapeDataString(([System.Uri] $Entry.Url).Segments[-1])
    if ($name -eq '' -or $name -eq '.' -or $name -eq '..' -or $name.IndexOfAny([char[]] '\/:*?"<>|') -ge 0) {
        return $null
    }
    return $name
}

function Get-ArchivePlaces($Entry) {
    # Where to look before the vendor, in order. A place has a Path (a file to copy) or a Url
    # (a mirror to download from), and what the log calls it.
    $name = Get-ArchiveFileName $Entry
    if ($null -eq $name) {
        return
    }
    $beside = $script:run.InstallerFolder
    if ($null -ne $beside) {
        [pscustomobject] @{ Path = [System.IO.Path]::Combine($beside, $name); Url = $null; Where = 'beside the installer' }
        [pscustomobject] @{ Path = [System.IO.Path]::Combine($beside, 'payloads', $name); Url = $null; Where = 'beside the installer' }
    }
    $source = $script:run.PayloadSource
    if ($null -eq $source) {
        return
    }
    if ($source.StartsWith('https://', [System.StringComparison]::Ordinal) -or $source.StartsWith('http://', [System.StringComparison]::Ordinal)) {
        [pscustomobject] @{ Path = $null; Url = $source + [System.Uri]::EscapeDataString($name); Where = $null }
    } else {
        [pscustomobject] @{ Path = [System.IO.Path]::Combine($source, $name); Url = $null; Where = 'from the payload source' }
    }
}

function Copy-ArchiveFromFolder([string] $Source, [string] $Partial, [long] $Limit) {
    # Copies SOURCE into a new PARTIAL through one handle. Returns 'missing' when there is no
    # such file or folder, 'larger' when it holds more than LIMIT bytes (it cannot be the
    # archive, and the copy stops there), else 'copied'. Other failures are thrown.
    try {
        $in = [System.IO.FileStream]::new($Source, [System.IO.FileMode]::Open, [System.IO.FileAccess]::Read, [System.IO.FileShare]::Read)
    } catch {
        if (Test-MissingFileError $_.Exception) {
            return 'missing'
        }
        throw
    }
    $out = $null
    try {
        $out = [System.IO.FileStream]::new($Partial, [System.IO.FileMode]::CreateNew, [System.IO.FileAccess]::Write, [System.IO.FileShare]::None)
        $buffer = Microsoft.PowerShell.Utility\New-Object byte[] 1048576
        $total = [long] 0
        while (($count = $in.Read($buffer, 0, $buffer.Length)) -gt 0) {
            $total += $count
            if ($total -gt $Limit) {
                return 'larger'
            }
            $out.Write($buffer, 0, $count)
        }
        return 'copied'
    } finally {
        if ($null -ne $out) {
            $out.Dispose()
        }
        $in.Dispose()
    }
}

function Test-MissingFileError($Exception) {
    # By type, on both runtimes: the file or a folder on its path does not exist.
    for ($current = $Exception; $null -ne $current; $current = $current.InnerException) {
        if ($current -is [System.IO.FileNotFoundException] -or $current -is [System.IO.DirectoryNotFoundException]) {
            return $true
        }
    }
    return $false
}

function Get-PlaceFailureCause($Exception, $Place) {
    # What the log says about a place that failed, from the exception's type; a download's own
    # lines have said more about its host and cause.
    for ($current = $Exception; $null -ne $current; $current = $current.InnerException) {
        if ($current -is [System.UnauthorizedAccessException]) {
            return 'access was denied'
        }
    }
    if ($null -ne $Place.Url) {
        return 'the download failed'
    }
    return 'reading it failed'
}

function Receive-ArchiveFromPlace($Place, [string] $Kind, $Entry, [string] $Partial) {
    # Whether the partial file now holds the pinned archive from PLACE. A place without the
    # file is passed over without a word; one whose file differs, or that fails, with a line.
    Remove-PartialFile $Partial
    $where = if ($null -ne $Place.Url) { $Place.Url } else { $Place.Path }
    try {
        if ($null -ne $Place.Url) {
            Write-Log ('Downloading {0} {1} from the mirror {2}...' -f $Kind, $Entry.Version, $Place.Url)
            Save-Download $Place.Url $Partial $Entry.Size -PassOverMissing
            $outcome = if ([System.IO.File]::Exists($Partial)) { 'copied' } else { 'missing' }
        } else {
            $outcome = Copy-ArchiveFromFolder $Place.Path $Partial $Entry.Size
        }
    } catch {
        Write-Log ('The archive at {0} could not be used: {1}.' -f $where, (Get-PlaceFailureCause $_.Exception $Place))
        return $false
    }
    if ($outcome -eq 'missing') {
        return $false
    }
    if ($outcome -eq 'larger' -or -not (Test-FileDigest $Partial $Entry.Algorithm $Entry.Hash)) {
        Write-Log ('The archive at {0} does not match the pinned digest; it was not used.' -f $where)
        return $false
    }
    if ($null -eq $Place.Url) {
        Write-Log ('Using the archive {0}: {1}' -f $Place.Where, $Place.Path)
    }
    return $true
}

function Remove-PartialFile([string] $Partial) {
    # A file left under this name is removed, not written through: it may be a hard link to a
    # file elsewhere. Whatever fills it creates a new one.
    if ([System.IO.File]::Exists($Partial)) {
        [System.IO.File]::Delete($Partial)
    }
}
