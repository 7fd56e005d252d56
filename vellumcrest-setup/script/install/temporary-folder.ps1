# Each run that changes the machine gets a temporary folder of its own inside the kind's
# protected data directory, and every program it starts gets that folder as TEMP and TMP. The
# system's temporary folder is open to every user for creating files and folders, and the
# upstream installers and the agent runner unpack there with this run's rights.

function Enter-RunTemporaryFolder($Run) {
    # What a run that was killed left behind goes first; only SYSTEM and Administrators can have
    # made anything here. Walked in the extended path form: what an installer unpacked can lie
    # deeper than 260 characters.
    foreach ($leftover in [System.IO.Directory]::GetFileSystemEntries((Get-ExtendedPath $Run.DataDir), 'setup-temp-*')) {
        Remove-SetAsideItem $leftover
    }
    $path = (Microsoft.PowerShell.Management\Join-Path $Run.DataDir 'setup-temp-') + [guid]::NewGuid().ToString('N')
    New-SecuredDirectory $path
    $Run.TemporaryFolder = $path
    $Run.SavedTemporaryFolders = @([System.Environment]::GetEnvironmentVariable('TEMP'), [System.Environment]::GetEnvironmentVariable('TMP'))
    # The process's own environment, which every program started from here inherits.
    [System.Environment]::SetEnvironmentVariable('TEMP', $path, 'Process')
    [System.Environment]::SetEnvironmentVariable('TMP', $path, 'Process')
}

function Exit-RunTemporaryFolder($Run) {
    # At the end of every run that entered it, also a failed one. A purge has already removed it
    # with the data directory; what a program left running still holds stays, with a line, for
    # the next run to remove.
    $path = $Run.TemporaryFolder
    if ([string]::IsNullOrEmpty($path)) {
        return
    }
    $Run.TemporaryFolder = $null
    [System.Environment]::SetEnvironmentVariable('TEMP', $Run.SavedTemporaryFolders[0], 'Process')
    [System.Environment]::SetEnvironmentVariable('TMP', $Run.SavedTemporaryFolders[1], 'Process')
    if (Test-ItemPresent $path) {
        Remove-SetAsideItem (Get-ExtendedPath $path)
    }
}
