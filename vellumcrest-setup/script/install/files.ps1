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

function Assert-NoReparsePointBelow([string] $Path) {
    # Reads only. Run before anything in a foreign tree is changed, so that a tree holding a link
    # stays as it was found and every later run refuses it again until the link is gone.
    foreach ($entry in [System.IO.Directory]::GetFileSystemEntries($Path)) {
        if (Test-ReparsePoint $entry) {
            throw 'Setup paths must not contain junctions or symbolic links.'
        }
        if ([System.IO.Directory]::Exists($entry)) {
            Assert-NoReparsePointBelow $entry
        }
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

function Set-ItemSecurity([string] $Path, [bool] $Directory, [switch] $KeepOwner) {
    $item = Open-CheckedItem $Path
    try {
        # A file with other names shares its access control with a file elsewhere, which is not
        # changed through a name here.
        if ($Directory -or $item.LinkCount -le 1) {
            Set-HandleSecurity $item.Handle $Directory -KeepOwner:$KeepOwner
        }
    } finally {
        $item.Handle.Dispose()
    }
}

function Test-TrustedOwner([string] $Sid) {
    # LocalSystem and Administrators, which own every folder this installer creates, and the
    # account of this run itself: an item it owns was made by no one else. (Where the system
    # keeps no owners of its own, every item reports this account.)
    return $Sid -ceq 'S-1-5-18' -or $Sid -ceq 'S-1-5-32-544' -or $Sid -ceq (Get-RunAccountSid)
}

function Lock-DirectoryContent([string] $Path) {
    # Top-down: each directory is made ours before its entries are listed, so that nobody else
    # can add, rename or swap an entry in it from then on; files are made ours so that they can
    # be removed whatever their planter allowed.
    foreach ($entry in [System.IO.Directory]::GetFileSystemEntries($Path)) {
        if (Test-ReparsePoint $entry) {
            throw 'Setup paths must not contain junctions or symbolic links.'
        }
        $directory = [System.IO.Directory]::Exists($entry)
        Set-ItemSecurity $entry $directory
        if ($directory) {
            Lock-DirectoryContent $entry
        }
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

function Protect-Directory([string] $Path) {
    Assert-NoReparsePoint $Path
    Enable-OwnershipPrivileges
    New-SecuredDirectory $Path
    $item = Open-CheckedItem $Path
    try {
        $owned = Test-TrustedOwner (Get-HandleOwner $item.Handle)
        if ($owned) {
            Set-HandleSecurity $item.Handle $true
        }
    } finally {
        $item.Handle.Dispose()
    }
    if ($owned) {
        return
    }
    # Someone else created the folder before this installer did, so nothing in it was written
    # here: a planted receipt would decide which server and configuration the agent trusts. The
    # folder is taken over rather than refused, since a refusal would block every later install.
    # A link anywhere below is refused before anything changes. The folder is then closed to its
    # owner, the tree below made ours and emptied, and only at the end does the folder change
    # owner: a takeover that fails half-way is taken up again by the next run.
    Assert-NoReparsePointBelow $Path
    Set-ItemSecurity $Path $true -KeepOwner
    Lock-DirectoryContent $Path
    Remove-DirectoryContent $Path
    Set-ItemSecurity $Path $true
    Write-Log ('Took over {0}, which another account had created, and removed its content.' -f $Path)
}

function Write-Private([string] $Path, [string] $Text) {
    # Written beside the target under a new name and moved over it, so that a reader never sees
    # half a file. The file gets its private access control explicitly before the move, which
    # keeps it: a file planted at the target cannot pass its own access list on to the text.
    $temporary = '{0}.{1}.new' -f $Path, [guid]::NewGuid().ToString('N')
    try {
        $stream = New-Object System.IO.FileStream -ArgumentList $temporary, ([System.IO.FileMode]::CreateNew), ([System.IO.FileAccess]::Write), ([System.IO.FileShare]::None)
        try {
            $bytes = (New-Object System.Text.UTF8Encoding -ArgumentList $false).GetBytes($Text)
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
