function Enter-SetupLock([string] $Name) {
    # Returns the owned mutex, or nothing when another run holds it. Tried once, without waiting.
    $mutex = New-Object System.Threading.Mutex -ArgumentList $false, $Name
    $owned = $false
    try {
        try {
            $owned = $mutex.WaitOne(0)
        } catch [System.Threading.AbandonedMutexException] {
            # A run that ended without releasing the lock hands it over to this one; refusing it
            # would leave every later run for the kind failing in the same way.
            $owned = $true
        }
    } finally {
        if (-not $owned) {
            $mutex.Dispose()
        }
    }
    if ($owned) {
        return $mutex
    }
    return $null
}

function Exit-SetupLock($Lock) {
    try {
        $Lock.ReleaseMutex()
    } finally {
        $Lock.Dispose()
    }
}

function Get-SystemProgramPath([string] $Name) {
    # System programs go by their full path: in an elevated run no PATH entry or current folder
    # may stand in for them.
    return Join-Path ([System.Environment]::SystemDirectory) $Name
}

function Get-MachineFolder([string] $Name) {
    # As the system registers it, never from the environment: a user's own ProgramFiles or
    # ProgramData can point into that user's profile, and the SYSTEM tasks and a deployment
    # tool's run must find what the interactive run left.
    return [System.Environment]::GetFolderPath($Name)
}
