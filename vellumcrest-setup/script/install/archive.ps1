# Unpacking a verified archive with the framework's own zip reader: a script module's command would
# be subject to the execution policy and to any module that defines the same command name. Every
# entry's name is checked before anything is written, so an archive with one entry that would
# land outside the staging folder writes nothing at all.

function Get-ExtendedPath([string] $Path) {
    # Windows PowerShell keeps the 260-character limit of Windows paths unless a path has the
    # extended form, which .NET Framework 4.6.2 and later accept; unpacked distributions can go
    # deeper than that. Extended paths are taken literally, so only full paths get the form.
    if ([System.IO.Path]::DirectorySeparatorChar -ne '\' -or $Path.StartsWith('\\?\')) {
        return $Path
    }
    if ($Path.StartsWith('\\')) {
        return '\\?\UNC\' + $Path.Substring(2)
    }
    return '\\?\' + $Path
}

function Test-ArchiveSegment([string] $Segment) {
    # One folder or file name of an entry. Windows drops trailing dots and spaces, so ".. " would
    # climb out; device names would open a device instead of a file.
    if ($Segment -eq '' -or $Segment.EndsWith('.') -or $Segment.EndsWith(' ')) {
        return $false
    }
    if ($Segment -match '[\x00-\x1f<>:"|?*]') {
        return $false
    }
    return $Segment -notmatch '^(CON|PRN|AUX|NUL|COM[0-9]|LPT[0-9])(\..*)?$'
}

function Get-ArchiveEntryTarget([string] $Staging, [string] $Name) {
    # Where an entry goes inside the staging folder; a name that is rooted, has a drive or
    # climbs out with ".." is refused.
    $segments = @($Name -split '[\\/]')
    $isDirectory = $segments.Count -gt 1 -and $segments[-1] -eq ''
    if ($isDirectory) {
        $segments = @($segments[0..($segments.Count - 2)])
    }
    foreach ($segment in $segments) {
        if (-not (Test-ArchiveSegment $segment)) {
            throw ('The upstream archive holds an entry outside its folder: {0}' -f $Name)
        }
    }
    return [pscustomobject] @{
        Path = $Staging + [System.IO.Path]::DirectorySeparatorChar + ($segments -join [System.IO.Path]::DirectorySeparatorChar)
        IsDirectory = $isDirectory
    }
}

function Expand-PayloadArchive([System.IO.Stream] $Stream, [string] $Staging) {
    # Reads the open, verified stream itself; the staging folder is created here.
    Microsoft.PowerShell.Utility\Add-Type -AssemblyName System.IO.Compression
    $zip = Microsoft.PowerShell.Utility\New-Object System.IO.Compression.ZipArchive -ArgumentList $Stream, ([System.IO.Compression.ZipArchiveMode]::Read), $true
    try {
        $entries = @($zip.Entries)
        $targets = @(foreach ($entry in $entries) { Get-ArchiveEntryTarget $Staging $entry.FullName })
        $null = [System.IO.Directory]::CreateDirectory($Staging)
        for ($index = 0; $index -lt $entries.Count; $index++) {
            $target = $targets[$index]
            if ($target.IsDirectory) {
                $null = [System.IO.Directory]::CreateDirectory($target.Path)
                continue
            }
            $null = [System.IO.Directory]::CreateDirectory([System.IO.Path]::GetDirectoryName($target.Path))
            $source = $entries[$index].Open()
            try {
                $file = Microsoft.PowerShell.Utility\New-Object System.IO.FileStream -ArgumentList $target.Path, ([System.IO.FileMode]::Create), ([System.IO.FileAccess]::Write), ([System.IO.FileShare]::None)
                try {
                    $source.CopyTo($file)
                } finally {
                    $file.Dispose()
                }
            } finally {
                $source.Dispose()
            }
        }
    } finally {
        $zip.Dispose()
    }
}
