function Invoke-Checked([string] $FilePath, [string[]] $ArgumentList) {
    # Resolved first, so that a missing program fails here instead of leaving an exit code of
    # an earlier command to be judged.
    $command = @(Get-Command -Name $FilePath -CommandType Application -ErrorAction Stop)[0]
    # Windows PowerShell wraps every standard-error line of a native command as an error record,
    # even when the command succeeds; those lines are logged and never end the run. The command
    # is judged by its exit code alone.
    $previousPreference = $ErrorActionPreference
    $ErrorActionPreference = 'Continue'
    try {
        & $command.Path @ArgumentList 2>&1 | ForEach-Object { Write-Log ([string] $_) }
        $exitCode = $LASTEXITCODE
    } finally {
        $ErrorActionPreference = $previousPreference
    }
    if ($exitCode -ne 0) {
        throw ('A required operation failed (exit {0}).' -f $exitCode)
    }
}
