function Test-ReparsePoint([string] $Path) {
    # The attributes of the item itself, not of what a link points to; hidden items count too.
    try {
        $attributes = [System.IO.File]::GetAttributes($Path)
    } catch [System.IO.FileNotFoundException], [System.IO.DirectoryNotFoundException] {
        return $false
    }
    return (($attributes -band [System.IO.FileAttributes]::ReparsePoint) -ne 0)
}

function Assert-NoReparsePoint([string] $Path) {
    # From the path up to the root of its volume: a junction or link anywhere on the way could
    # redirect the access control change that follows to another directory.
    $current = $Path
    while (-not [string]::IsNullOrEmpty($current)) {
        if (Test-ReparsePoint $current) {
            throw 'Setup paths must not contain junctions or symbolic links.'
        }
        $parent = [System.IO.Path]::GetDirectoryName($current)
        if ($parent -eq $current) {
            break
        }
        $current = $parent
    }
}

function Open-CheckedItem([string] $Path) {
    # A handle to the item itself, so that a junction swapped in after any earlier check cannot
    # redirect what is done through it; a reparse point found on the handle is refused. Returns
    # the handle and what the handle tells about the item.
    $handle = Open-ItemWithoutFollowing $Path
    try {
        $information = Get-HandleInformation $handle
    } catch {
        $handle.Dispose()
        throw
    }
    if (($information.Attributes -band [System.IO.FileAttributes]::ReparsePoint) -ne 0) {
        $handle.Dispose()
        throw 'Setup paths must not contain junctions or symbolic links.'
    }
    return [pscustomobject] @{ Handle = $handle; LinkCount = $information.LinkCount }
}

function Set-ItemSecurity([string] $Path, [bool] $Directory) {
    $item = Open-CheckedItem $Path
    try {
        # A file with other names shares its access control with a file elsewhere, which is not
        # changed through a name here.
        if ($Directory -or $item.LinkCount -le 1) {
            Set-HandleSecurity $item.Handle $Directory
        }
    } finally {
        $item.Handle.Dispose()
    }
}

function Remove-DirectoryContent([string] $Path) {
    # Never through a link: one found here is refused, not followed. Files go by name only, so
    # that a hard link loses its name here and its other names keep their content.
    foreach ($entry in [System.IO.Directory]::GetFileSystemEntries($Path)) {
        if (Test-ReparsePoint $entry) {
            throw 'Setup paths must not contain junctions or symbolic links.'
        }
        # Windows deletes nothing that is marked read-only.
        $attributes = [System.IO.File]::GetAttributes($entry)
        if (($attributes -band [System.IO.FileAttributes]::ReadOnly) -ne 0) {
            $kept = $attributes -band -bnot ([System.IO.FileAttributes]::ReadOnly -bor [System.IO.FileAttributes]::Directory)
            if ($kept -eq 0) {
                $kept = [System.IO.FileAttributes]::Normal
            }
            [System.IO.File]::SetAttributes($entry, $kept)
        }
        if (($attributes -band [System.IO.FileAttributes]::Directory) -ne 0) {
            Remove-DirectoryContent $entry
            [System.IO.Directory]::Delete($entry, $false)
        } else {
            [System.IO.File]::Delete($entry)
        }
    }
}

function Write-Private([string] $Path, [string] $Text) {
    # Written beside the target under a new name and moved over it, so that a reader never sees
    # half a file. The file gets its private access control explicitly before the move, which
    # keeps it: a file planted at the target cannot pass its own access list on to the text.
    $temporary = '{0}.{1}.new' -f $Path, [guid]::NewGuid().ToString('N')
    try {
        $stream = Microsoft.PowerShell.Utility\New-Object System.IO.FileStream -ArgumentList $temporary, ([System.IO.FileMode]::CreateNew), ([System.IO.FileAccess]::Write), ([System.IO.FileShare]::None)
        try {
            $bytes = (Microsoft.PowerShell.Utility\New-Object System.Text.UTF8Encoding -ArgumentList $false).GetBytes($Text)
            $stream.Write($bytes, 0, $bytes.Length)
        } finally {
            $stream.Dispose()
        }
        Set-ItemSecurity $temporary $false
        Move-FileReplacing $temporary $Path
    } finally {
        if ([System.IO.File]::Exists($temporary)) {
            [System.IO.File]::Delete($temporary)
        }
    }
}
