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
    # A program of its own (a GUI installer or uninstaller), with the argument text passed
    # verbatim: an NSIS "_?=" must end the command line unquoted. Returns its exit code. It gets
    # this run's environment, its temporary folder included.
    return Start-NativeProgram $FilePath $ArgumentText $false
}
