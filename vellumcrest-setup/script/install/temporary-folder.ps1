# Each run that changes the machine gets a temporary folder of its own inside the kind's
# protected data directory, and every program it starts gets that folder as TEMP and TMP. The
# system's temporary folder is open to every user for creating files and folders, and the
# upstream installers and the agent runner unpack there with this run's rights.

function Get-RunTemporaryFolderPrefix {
    return Microsoft.PowerShell.Management\Join-Path $script:dataDir 'setup-temp-'
}

function Enter-RunTemporaryFolder {
    # What a run that was killed left behind goes first; only SYSTEM and Administrators can have
    # made anything here. Walked in the extended path form: what an installer unpacked can lie
    # deeper than 260 characters.
    foreach ($leftover in [System.IO.Directory]::GetFileSystemEntries((Get-ExtendedPath $script:dataDir), 'setup-temp-*')) {
        Remove-SetAsideItem $leftover
    }
    $path = (Get-RunTemporaryFolderPrefix) + [guid]::NewGuid().ToString('N')
    New-SecuredDirectory $path
    $script:runTemporaryFolder = $path
    $script:savedTemporaryFolders = @([System.Environment]::GetEnvironmentVariable('TEMP'), [System.Environment]::GetEnvironmentVariable('TMP'))
    # The process's own environment, which every program started from here inherits.
    [System.Environment]::SetEnvironmentVariable('TEMP', $path, 'Process')
    [System.Environment]::SetEnvironmentVariable('TMP', $path, 'Process')
}

function Exit-RunTemporaryFolder {
    # At the end of every run that entered it, also a failed one. A purge has already removed it
    # with the data directory; what a program left running still holds stays, with a line, for
    # the next run to remove.
    $path = Microsoft.PowerShell.Utility\Get-Variable -Name runTemporaryFolder -Scope Script -ValueOnly -ErrorAction Ignore
    if ([string]::IsNullOrEmpty($path)) {
        return
    }
    $script:runTemporaryFolder = $null
    [System.Environment]::SetEnvironmentVariable('TEMP', $script:savedTemporaryFolders[0], 'Process')
    [System.Environment]::SetEnvironmentVariable('TMP', $script:savedTemporaryFolders[1], 'Process')
    if (Test-ItemPresent $path) {
        Remove-SetAsideItem (Get-ExtendedPath $path)
    }
}
