# The protected data folders. A folder that someone else made before this installer did is never
# adopted: whoever made it may still hold a handle to it, and rights are checked only when a
# handle is opened, so no change to its owner or access list would take back what that handle
# allows. It is renamed aside through a handle of our own and a new folder, protected from its
# first moment, takes its name; what the old one held is never read.

function Test-ItemPresent([string] $Path) {
    # Anything at all under the name, a dangling link included.
    try {
        $null = [System.IO.File]::GetAttributes($Path)
        return $true
    } catch [System.IO.FileNotFoundException], [System.IO.DirectoryNotFoundException] {
        return $false
    }
}

function Test-AdministrativeOwner([string] $Sid) {
    # LocalSystem and Administrators own every folder this installer creates.
    return $Sid -ceq 'S-1-5-18' -or $Sid -ceq 'S-1-5-32-544'
}

function Test-VolumeKeepsOwners([string] $Path) {
    # Whether a folder given to Administrators beside the path reads back as theirs. A volume
    # that keeps no owners (Wine's, for one) reports every item as the account that asks, even
    # one just created with another owner.
    $probe = '{0}.{1}.probe' -f $Path, [guid]::NewGuid().ToString('N')
    New-SecuredDirectory $probe
    try {
        $handle = Open-ItemWithoutFollowing $probe
        try {
            return Test-AdministrativeOwner (Get-HandleOwner $handle)
        } finally {
            $handle.Dispose()
        }
    } finally {
        Remove-SetAsideItem $probe
    }
}

function Test-OwnedDirectory([string] $Path, $Handle) {
    # A plain directory, not a file and not a junction or link, with an owner to trust. The
    # account of this run is no such owner where the volume keeps owners: an unelevated program
    # of the same user could have made the folder before this elevated run. Where the volume
    # keeps none, every item reads as this account, no owner can be told from another, and
    # nothing can be protected either; setting folders aside there would gain nothing and cost
    # every run its receipt, so the run's own account is accepted.
    $attributes = (Get-HandleInformation $Handle).Attributes
    $directory = ($attributes -band [System.IO.FileAttributes]::Directory) -ne 0
    $link = ($attributes -band [System.IO.FileAttributes]::ReparsePoint) -ne 0
    if (-not $directory -or $link) {
        return $false
    }
    $owner = Get-HandleOwner $Handle
    if (Test-AdministrativeOwner $owner) {
        return $true
    }
    return $owner -ceq (Get-RunAccountSid) -and -not (Test-VolumeKeepsOwners $Path)
}

function Move-ItemAside([string] $Path) {
    # Returns the new name, beside the old one, or nothing when the item turned out to be owned
    # after all (another run made it in the meantime). The handle shares no DELETE, so the item
    # it judged is the item it renames.
    $destination = '{0}.{1}.foreign' -f $Path, [guid]::NewGuid().ToString('N')
    try {
        $handle = Open-ItemToRemove $Path
    } catch {
        throw ('{0} was made by another account and cannot be moved aside: {1}' -f $Path, $_.Exception.Message)
    }
    try {
        if (Test-OwnedDirectory $Path $handle) {
            return $null
        }
        try {
            Move-HandleItem $handle $destination
        } catch {
            throw ('{0} was made by another account and cannot be moved aside: {1}' -f $Path, $_.Exception.Message)
        }
    } finally {
        $handle.Dispose()
    }
    Write-Log ('Moved {0}, which another account had made, aside to {1}.' -f $Path, $destination)
    return $destination
}

function Remove-ItemThroughHandles([string] $Path) {
    # Each item is opened without following links and without sharing DELETE, and judged and
    # deleted through that handle: a link goes as the link. A directory stays held while its
    # entries go, so no name on the way to them can be swapped for a link in the meantime.
    $handle = Open-ItemToRemove $Path
    try {
        $attributes = (Get-HandleInformation $handle).Attributes
        $directory = ($attributes -band [System.IO.FileAttributes]::Directory) -ne 0
        $link = ($attributes -band [System.IO.FileAttributes]::ReparsePoint) -ne 0
        if ($directory -and -not $link) {
            foreach ($entry in [System.IO.Directory]::GetFileSystemEntries($Path)) {
                Remove-ItemThroughHandles $entry
            }
        }
        if (($attributes -band [System.IO.FileAttributes]::ReadOnly) -ne 0) {
            Clear-HandleReadOnly $handle
        }
        Remove-HandleItem $handle
    } finally {
        $handle.Dispose()
    }
}

function Remove-SetAsideItem([string] $Path) {
    # Whoever made it may still be working in it; what cannot go now stays, and the run goes on.
    try {
        Remove-ItemThroughHandles $Path
    } catch {
        Write-Log ('Left {0} in place: {1}' -f $Path, $_.Exception.Message)
    }
}

function Protect-Directory([string] $Path) {
    # A junction or link above the folder would redirect everything below it, and is refused;
    # the folder itself is judged through a handle.
    Assert-NoReparsePoint ([System.IO.Path]::GetDirectoryName($Path))
    Enable-OwnershipPrivileges
    $setAside = Microsoft.PowerShell.Utility\New-Object 'System.Collections.Generic.List[string]'
    try {
        for ($attempt = 1; ; $attempt++) {
            if (-not (Test-ItemPresent $Path)) {
                New-SecuredDirectory $Path
            }
            $handle = Open-ItemWithoutFollowing $Path
            try {
                $owned = Test-OwnedDirectory $Path $handle
                if ($owned) {
                    Set-HandleSecurity $handle $true
                }
            } finally {
                $handle.Dispose()
            }
            if ($owned) {
                break
            }
            if ($attempt -ge 3) {
                throw ('Another account keeps making {0} anew.' -f $Path)
            }
            $moved = Move-ItemAside $Path
            if ($null -ne $moved) {
                $setAside.Add($moved)
            }
        }
    } finally {
        # Also when the run fails here: what was set aside is never used again.
        foreach ($item in $setAside) {
            Remove-SetAsideItem $item
        }
    }
}
