# Service and process calls of the watchdog and of removal. Each function is one platform call,
# so that tests can replace it.

function Get-ServiceManagementEntry([string] $Name) {
    # The Win32_Service entry, which carries the state and the process identifier together; or
    # nothing when there is no such service.
    $quotedName = $Name.Replace('\', '\\').Replace("'", "\'")
    CimCmdlets\Get-CimInstance -ClassName Win32_Service -Filter ("Name='{0}'" -f $quotedName) -ErrorAction Stop
}

function Get-ProcessById([int] $Id) {
    # The process, or nothing when none has that identifier.
    Microsoft.PowerShell.Management\Get-Process -Id $Id -ErrorAction SilentlyContinue
}

function Stop-ProcessForcibly($Process) {
    # A process that has already ended is passed over without an error.
    Microsoft.PowerShell.Management\Stop-Process -InputObject $Process -Force -ErrorAction Stop
}

function Start-WaitedProcess([string] $FilePath, [string] $ArgumentText) {
    # A program of its own (a GUI installer or uninstaller that a console-style call would not
    # wait for), with the argument text passed verbatim; returns its exit code. Started directly,
    # never through the shell: the shell looks up how to open a file in the class registry, where
    # an elevated process still merges the user's own HKEY_CURRENT_USER\Software\Classes. It gets
    # this run's environment, its temporary folder included.
    $startInfo = Microsoft.PowerShell.Utility\New-Object System.Diagnostics.ProcessStartInfo -ArgumentList (Resolve-NativeProgram $FilePath), $ArgumentText
    $startInfo.UseShellExecute = $false
    $process = [System.Diagnostics.Process]::Start($startInfo)
    try {
        $process.WaitForExit()
        return $process.ExitCode
    } finally {
        $process.Dispose()
    }
}
