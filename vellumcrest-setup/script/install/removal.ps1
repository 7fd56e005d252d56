# The uninstall action: the tasks, the agent with its service, the removal entry and the program
# files go; with purge also the data directory with the receipt and the credentials. The
# removal executable "setup.exe" stays: it is normally the program running this removal.

function Remove-KindService($Run) {
    # The kind's service by its name; one that is already gone is no error.
    if ($null -eq (Get-AgentService $Run.ServiceName)) {
        return
    }
    Stop-AgentService $Run.ServiceName
    Invoke-Checked (Get-SystemProgramPath 'sc.exe') @('delete', $Run.ServiceName)
}

function Remove-Agent($Run, [bool] $Purge) {
    if ($null -eq (Read-State)) {
        throw 'No installation owned by Vellumcrest Setup was found.'
    }
    Unregister-MinuteTask $Run.TaskName
    Unregister-MinuteTask $Run.WatchdogName

    Invoke-SetupStep (Get-KindDriver $Run.Kind).Remove $Run $Purge

    Remove-RemovalEntryKey (Get-RemovalEntryKeyPath)
    Clear-DirectoryExcept $Run.ProgramDir $Run.Callbacks.RemovalProgram
    if ($Purge -and [System.IO.Directory]::Exists($Run.DataDir)) {
        Remove-ItemTree $Run.DataDir
    }
    if ($Run.Kind.EventLogSource -and (Test-EventLogSource $Run.ServiceName)) {
        Remove-EventLogSource $Run.ServiceName
    }

    Write-Log 'Removed the service and agent binaries. The remaining setup.exe can be deleted after this window closes.'
    if (-not $Purge) {
        Write-Log 'Protected enrollment state was retained for repair. Use --purge to remove credentials.'
    }
}
