function Write-ConsoleLine([string] $Line) {
    # Straight to the process's standard output, not through PowerShell's output pipeline, so
    # that each line reaches the bootstrapper the moment it is written.
    [Console]::Out.WriteLine($Line)
}

function Add-Secret([string] $Value) {
    $script:run.Secrets.Add($Value)
}

function Hide-Secrets([string] $Text) {
    $line = $Text
    foreach ($secret in $script:run.Secrets) {
        if (-not [string]::IsNullOrEmpty($secret)) {
            $line = $line.Replace($secret, '[redacted]')
        }
    }
    return $line
}

function Write-Log([string] $Text) {
    $line = Hide-Secrets $Text
    Write-ConsoleLine $line
    Add-SetupLogLine $line
}

function Write-CommandMessages {
    # Takes a cmdlet's output with its warning and verbose streams merged in (3>&1 4>&1), logs the
    # messages and passes everything else on. Left to PowerShell, Windows PowerShell's console
    # host would write them itself, translated and in the console's code page, not as UTF-8, and
    # past the redaction of secrets and the setup log.
    process {
        if ($_ -is [System.Management.Automation.WarningRecord]) {
            Write-Log ('WARNING: {0}' -f $_.Message)
        } elseif ($_ -is [System.Management.Automation.VerboseRecord]) {
            Write-Log ('VERBOSE: {0}' -f $_.Message)
        } else {
            $_
        }
    }
}
