function Enter-SetupLock([string] $Path) {
    # Returns the open lock file, or nothing when another run holds it. Tried once, without
    # waiting. The file lies in the protected data root, where only SYSTEM and Administrators can
    # create or open anything: no other account can hold the lock, block it or deny access to it,
    # as it could with a named object in the global namespace. Windows closes the file with the
    # process of a run that ends without releasing it, so an abandoned lock frees itself.
    return Open-LockFile $Path
}

function Get-SetupLockWaitLimit {
    # How long a run waits for another run of its kind: the activation task's run each minute
    # ends well within it, so a deployment tool's run that meets one proceeds.
    return [TimeSpan]::FromSeconds(60)
}

function Wait-SetupLock([string] $Path) {
    # The open lock file, or nothing when another run still held it at the end of the wait.
    $lock = Enter-SetupLock $Path
    if ($null -ne $lock) {
        return $lock
    }
    Write-Log ('Waiting for another setup run for {0} to end.' -f $script:run.Label)
    $deadline = [DateTime]::UtcNow + (Get-SetupLockWaitLimit)
    while ($null -eq $lock -and [DateTime]::UtcNow -lt $deadline) {
        Microsoft.PowerShell.Utility\Start-Sleep -Milliseconds 250
        $lock = Enter-SetupLock $Path
    }
    return $lock
}

function Exit-SetupLock($Lock) {
    $Lock.Dispose()
}

function Get-SystemProgramPath([string] $Name) {
    # System programs go by their full path: in an elevated run no PATH entry or current folder
    # may stand in for them.
    return Microsoft.PowerShell.Management\Join-Path ([System.Environment]::SystemDirectory) $Name
}

function Get-MachineFolder([string] $Name) {
    # As the system registers it, never from the environment: a user's own ProgramFiles or
    # ProgramData can point into that user's profile, and the SYSTEM tasks and a deployment
    # tool's run must find what the interactive run left.
    return [System.Environment]::GetFolderPath($Name)
}
