function Resolve-NativeProgram([string] $FilePath) {
    # A full path is taken as it is: that is how system programs are called (Get-SystemProgramPath),
    # and it needs no command lookup, which some hosts cannot do for programs. A bare name is
    # looked up as PowerShell does. Either way a missing program fails here instead of leaving an
    # exit code of an earlier command to be judged.
    if ([System.IO.Path]::IsPathRooted($FilePath)) {
        if (-not [System.IO.File]::Exists($FilePath)) {
            throw ('The program {0} does not exist.' -f $FilePath)
        }
        return $FilePath
    }
    return @(Get-Command -Name $FilePath -CommandType Application -ErrorAction Stop)[0].Path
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
