# Deleting directory trees that others may have linked elsewhere. A junction or symbolic link
# inside a tree is deleted as the link itself: what it points to belongs to someone else, and
# Windows PowerShell's own recursive delete would empty it too. Trees are walked in the extended
# path form (Get-ExtendedPath): an unpacked distribution can go deeper than 260 characters, and
# .NET Framework keeps that limit for paths without the prefix.

function Remove-ItemTree([string] $Path) {
    $Path = Get-ExtendedPath $Path
    $attributes = [System.IO.File]::GetAttributes($Path)
    $isDirectory = ($attributes -band [System.IO.FileAttributes]::Directory) -ne 0
    if (($attributes -band [System.IO.FileAttributes]::ReparsePoint) -ne 0) {
        # Removing a directory link removes the link, never the content behind it.
        if ($isDirectory) {
            [System.IO.Directory]::Delete($Path, $false)
        } else {
            [System.IO.File]::Delete($Path)
        }
        return
    }
    if ($isDirectory) {
        foreach ($child in (Microsoft.PowerShell.Utility\New-Object System.IO.DirectoryInfo -ArgumentList $Path).GetFileSystemInfos()) {
            Remove-ItemTree $child.FullName
        }
    }
    # A read-only attribute would refuse the delete; hidden and system items go like others.
    if (($attributes -band [System.IO.FileAttributes]::ReadOnly) -ne 0) {
        [System.IO.File]::SetAttributes($Path, ($attributes -bxor [System.IO.FileAttributes]::ReadOnly))
    }
    if ($isDirectory) {
        [System.IO.Directory]::Delete($Path, $false)
    } else {
        [System.IO.File]::Delete($Path)
    }
}

function Clear-DirectoryExcept([string] $Path, [string] $KeepName) {
    # Every item in the directory, hidden ones included, except the one named $KeepName in any
    # letter case. The directory itself stays.
    $Path = Get-ExtendedPath $Path
    if (-not [System.IO.Directory]::Exists($Path)) {
        return
    }
    foreach ($child in (Microsoft.PowerShell.Utility\New-Object System.IO.DirectoryInfo -ArgumentList $Path).GetFileSystemInfos()) {
        if (-not [string]::Equals($child.Name, $KeepName, [System.StringComparison]::OrdinalIgnoreCase)) {
            Remove-ItemTree $child.FullName
        }
    }
}
