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

function Protect-Directory([string] $Path) {
    Assert-NoReparsePoint $Path
    $null = [System.IO.Directory]::CreateDirectory($Path)
    Set-DirectorySecurity $Path
}

function Move-FileReplacing([string] $Source, [string] $Destination) {
    if ([System.IO.File]::Exists($Destination)) {
        [System.IO.File]::Replace($Source, $Destination, [System.Management.Automation.Language.NullString]::Value)
    } else {
        [System.IO.File]::Move($Source, $Destination)
    }
}

function Write-Private([string] $Path, [string] $Text) {
    # Written beside the target and moved over it, so that a reader never sees half a file. The
    # new file takes the access control of its protected directory.
    $temporary = '{0}.{1}.new' -f $Path, [guid]::NewGuid().ToString('N')
    try {
        [System.IO.File]::WriteAllText($temporary, $Text, (New-Object System.Text.UTF8Encoding -ArgumentList $false))
        Move-FileReplacing $temporary $Path
    } finally {
        if ([System.IO.File]::Exists($temporary)) {
            [System.IO.File]::Delete($temporary)
        }
    }
}
