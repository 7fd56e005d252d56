# The run log: every line a run writes is also kept in "setup.log" in the kind's data directory,
# so that a run nobody watched (--quiet, a scheduled task) can be read afterwards. The log is
# switched on only once the data directory has been checked and protected; a file created there
# takes its access control, open only to SYSTEM and Administrators. Past 1 MiB it moves once to
# "setup.log.1", replacing the older one.

function Enable-SetupLog($Run, [string] $Directory, [string] $Action) {
    $Run.LogPath = Microsoft.PowerShell.Management\Join-Path $Directory 'setup.log'
    $Run.LogAction = $Action
}

function Disable-SetupLog($Run) {
    $Run.LogPath = $null
}

function Get-SetupLogTime {
    return [DateTime]::UtcNow
}

function Add-SetupLogBytes([string] $Path, [byte[]] $Bytes) {
    $limit = 1048576
    $current = Microsoft.PowerShell.Utility\New-Object System.IO.FileInfo -ArgumentList $Path
    if ($current.Exists -and $current.Length -gt 0 -and ($current.Length + $Bytes.Length) -gt $limit) {
        $older = $Path + '.1'
        if ([System.IO.File]::Exists($older)) {
            [System.IO.File]::Delete($older)
        }
        [System.IO.File]::Move($Path, $older)
    }
    # Append never creates the directory: after a purge has removed it, nothing is written.
    # Opened for one line at a time, so no handle keeps the directory from being removed.
    $stream = Microsoft.PowerShell.Utility\New-Object System.IO.FileStream -ArgumentList $Path, ([System.IO.FileMode]::Append), ([System.IO.FileAccess]::Write), ([System.IO.FileShare]::Read)
    try {
        $stream.Write($Bytes, 0, $Bytes.Length)
    } finally {
        $stream.Dispose()
    }
}

function Add-SetupLogLine([string] $Line) {
    # The log serves the run, never the other way round: a line that cannot be written is lost
    # without a word, and nothing here goes back through Write-Log.
    try {
        $path = $script:run.LogPath
        if ([string]::IsNullOrEmpty($path)) {
            return
        }
        $time = (Get-SetupLogTime).ToUniversalTime().ToString("yyyy-MM-dd'T'HH:mm:ss.fff'Z'", [System.Globalization.CultureInfo]::InvariantCulture)
        $prefix = '{0} [{1}] ' -f $time, $script:run.LogAction
        # One record a line: a text that spans lines gets the prefix on each of them.
        $text = Microsoft.PowerShell.Utility\New-Object System.Text.StringBuilder
        foreach ($part in ($Line -split "\r\n|\r|\n")) {
            $null = $text.Append($prefix).Append($part).Append("`r`n")
        }
        $encoding = Microsoft.PowerShell.Utility\New-Object System.Text.UTF8Encoding -ArgumentList $false
        Add-SetupLogBytes $path $encoding.GetBytes($text.ToString())
    } catch {
        return
    }
}

function Test-SetupLogDirectory([string] $Directory) {
    # For the watch action, which protects no directory itself: only a data directory that an
    # install created and that no junction or link redirects.
    if (-not [System.IO.Directory]::Exists($Directory)) {
        return $false
    }
    try {
        Assert-NoReparsePoint $Directory
    } catch {
        return $false
    }
    return $true
}
