function Write-ConsoleLine([string] $Line) {
    # Straight to the process's standard output, not through PowerShell's output pipeline, so
    # that each line reaches the bootstrapper the moment it is written.
    [Console]::Out.WriteLine($Line)
}

function Add-Secret([string] $Value) {
    $script:Secrets.Add($Value)
}

function Write-Log([string] $Text) {
    $line = $Text
    foreach ($secret in $script:Secrets) {
        if (-not [string]::IsNullOrEmpty($secret)) {
            $line = $line.Replace($secret, '[redacted]')
        }
    }
    Write-ConsoleLine $line
    Add-SetupLogLine $line
}
