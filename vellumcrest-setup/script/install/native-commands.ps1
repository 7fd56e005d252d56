function Test-FullPath([string] $Path) {
    # A drive and its root ("C:\"), a share ("\\server"), or on other systems "/". Not a path
    # relative to the current folder or the current drive ("C:dir", "\dir").
    if ($Path -match '\A([A-Za-z]:[\\/]|[\\/]{2}[^\\/])') {
        return $true
    }
    return [System.IO.Path]::DirectorySeparatorChar -eq '/' -and $Path.StartsWith('/')
}

function Resolve-NativeProgram([string] $FilePath) {
    # Programs go by their full path only: in an elevated run no PATH entry or current folder may
    # stand in for them. A missing program fails here instead of leaving an exit code of an
    # earlier command to be judged.
    if (-not (Test-FullPath $FilePath)) {
        throw ('The program {0} is not named by its full path.' -f $FilePath)
    }
    if (-not [System.IO.File]::Exists($FilePath)) {
        throw ('The program {0} does not exist.' -f $FilePath)
    }
    return $FilePath
}

function Invoke-Checked([string] $FilePath, [string[]] $ArgumentList) {
    $program = Resolve-NativeProgram $FilePath
    # Windows PowerShell wraps every standard-error line of a native command as an error record,
    # even when the command succeeds; those lines are logged and never end the run. The command
    # is judged by its exit code alone.
    $previousPreference = $ErrorActionPreference
    $ErrorActionPreference = 'Continue'
    try {
        & $program @ArgumentList 2>&1 | ForEach-Object { Write-Log ([string] $_) }
        $exitCode = $LASTEXITCODE
    } finally {
        $ErrorActionPreference = $previousPreference
    }
    if ($exitCode -ne 0) {
        throw ('A required operation failed (exit {0}).' -f $exitCode)
    }
}
