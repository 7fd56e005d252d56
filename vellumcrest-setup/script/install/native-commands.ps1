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

function ConvertTo-ArgumentText([string[]] $ArgumentList) {
    # The arguments as one command line that CommandLineToArgvW and the C runtime, and so nearly
    # every Windows program, split back into exactly these arguments: one that is empty or holds
    # a blank, a tab or a quote goes in quotes, a quote inside is escaped, and backslashes are
    # doubled only where a quote follows them.
    $quoted = foreach ($argument in @($ArgumentList)) {
        if ($argument.Length -gt 0 -and $argument -notmatch '[\s"]') {
            $argument
        } else {
            $escaped = [regex]::Replace($argument, '(\\*)"', '$1$1\"')
            '"' + [regex]::Replace($escaped, '(\\+)$', '$1$1') + '"'
        }
    }
    return ($quoted -join ' ')
}

function Start-NativeProgram([string] $FilePath, [string] $ArgumentText, [bool] $LogOutput = $true) {
    # Every program the script runs starts here, by its full path and never through a command
    # lookup: Windows PowerShell's call operator takes a path as a wildcard pattern and runs
    # whatever file matches first, so "C:\Deploy[1]\setup.exe" could run "C:\Deploy1\setup.exe".
    # Nor through the shell, which looks up how to open a file in the class registry, where an
    # elevated process still merges the user's own HKEY_CURRENT_USER\Software\Classes. Returns
    # the exit code. With $LogOutput, standard output and standard error go to the log line by
    # line (standard error is collected beside, so that neither pipe can fill and stall the
    # program); without it the program keeps the run's own (a GUI installer writes nothing).
    $startInfo = Microsoft.PowerShell.Utility\New-Object System.Diagnostics.ProcessStartInfo -ArgumentList (Resolve-NativeProgram $FilePath), $ArgumentText
    $startInfo.UseShellExecute = $false
    $startInfo.RedirectStandardOutput = $LogOutput
    $startInfo.RedirectStandardError = $LogOutput
    $process = [System.Diagnostics.Process]::Start($startInfo)
    try {
        if ($LogOutput) {
            $errorText = $process.StandardError.ReadToEndAsync()
            while ($null -ne ($line = $process.StandardOutput.ReadLine())) {
                Write-Log $line
            }
            foreach ($line in ($errorText.GetAwaiter().GetResult() -split '\r?\n')) {
                if ($line.Length -gt 0) {
                    Write-Log $line
                }
            }
        }
        $process.WaitForExit()
        return $process.ExitCode
    } finally {
        $process.Dispose()
    }
}

function Invoke-Checked([string] $FilePath, [string[]] $ArgumentList) {
    # Judged by the exit code alone: what a program writes to standard error is logged, never
    # judged.
    $exitCode = Start-NativeProgram $FilePath (ConvertTo-ArgumentText $ArgumentList)
    if ($exitCode -ne 0) {
        throw ('A required operation failed (exit {0}).' -f $exitCode)
    }
}
