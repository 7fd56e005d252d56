function Enter-SetupLock([string] $Path) {
    # Returns the open lock file, or nothing when another run holds it. Tried once, without
    # waiting. The file lies in the protected data root, where only SYSTEM and Administrators can
    # create or open anything: no other account can hold the lock, block it or deny access to it,
    # as it could with a named object in the global namespace. Windows closes the file with the
    # process of a run that ends without releasing it, so an abandoned lock frees itself.
    try {
        return Microsoft.PowerShell.Utility\New-Object System.IO.FileStream -ArgumentList $Path, ([System.IO.FileMode]::OpenOrCreate), ([System.IO.FileAccess]::Write), ([System.IO.FileShare]::None)
    } catch {
        $exception = $_.Exception
        while ($exception -is [System.Management.Automation.MethodInvocationException] -and $null -ne $exception.InnerException) {
            $exception = $exception.InnerException
        }
        if (Test-SharingViolation $exception) {
            return $null
        }
        throw $exception
    }
}

function Test-SharingViolation([System.Exception] $Exception) {
    # ERROR_SHARING_VIOLATION or ERROR_LOCK_VIOLATION; where .NET stands in for sharing with
    # advisory locks (not on Windows), EWOULDBLOCK.
    if ($Exception -isnot [System.IO.IOException]) {
        return $false
    }
    if ([System.IO.Path]::DirectorySeparatorChar -eq '\') {
        $code = $Exception.HResult -band 0xFFFF
        return $code -eq 32 -or $code -eq 33
    }
    return $Exception.HResult -eq 11
}

function Exit-SetupLock($Lock) {
    $Lock.Dispose()
}

function Get-SystemProgramPath([string] $Name) {
    # System programs go by their full path: in an elevated run no PATH entry or current folder
    # may stand in for them.
    return Microsoft.PowerShell.Management\Join-Path ([System.Environment]::SystemDirectory) $Name
}
