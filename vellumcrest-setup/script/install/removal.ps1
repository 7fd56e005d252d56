# The uninstall action: the tasks, the agent with its service, the removal entry and the program
# files go; with purge also the data directory with the receipt and the credentials. The
# removal executable "setup.exe" stays: it is normally the program running this removal.

function Remove-DelegatedAgent([string] $Executable, [string[]] $Arguments) {
    # The agent's own uninstall command removes what its installer made, and runs whenever its
    # executable is there. Without it the command cannot run, and insisting on it would fail
    # every removal for good: a service left behind goes through the service manager instead,
    # and with the service gone too nothing of the agent is left to remove.
    if ([System.IO.File]::Exists($Executable)) {
        Invoke-Checked $Executable $Arguments
    } elseif ($null -ne (Get-AgentService $script:run.ServiceName)) {
        Write-Log ('{0} is gone, so the agent''s own uninstall command cannot run. Deleting the {1} service instead.' -f $Executable, $script:run.ServiceName)
        Remove-KindService
    } else {
        Write-Log ('Skipped the agent''s own uninstall command: {0} and the {1} service are already gone.' -f $Executable, $script:run.ServiceName)
    }
}

function Remove-ElasticAgent {
    $executable = Join-Path (Join-Path (Join-Path (Get-MachineFolder 'ProgramFiles') 'Elastic') 'Agent') 'elastic-agent.exe'
    Remove-DelegatedAgent $executable @('uninstall', '--force')
}

function Remove-AlloyAgent {
    # Alloy's own uninstaller removes its service, its registry key and its program files.
    # "_?=" makes it run in place instead of from a temporary copy, so that it can be waited for.
    $alloyDir = Get-AlloyDirectory
    $uninstaller = Join-Path $alloyDir 'uninstall.exe'
    if (-not [System.IO.File]::Exists($uninstaller)) {
        return
    }
    $exitCode = Start-WaitedProcess $uninstaller ('/S _?={0}' -f $alloyDir)
    if ($exitCode -ne 0) {
        throw ('The Alloy uninstaller failed (exit {0}).' -f $exitCode)
    }
    # What the uninstaller left behind; a leftover here harms nothing.
    try {
        if ([System.IO.Directory]::Exists($alloyDir)) {
            Remove-ItemTree $alloyDir
        }
    } catch {
        $null = $_
    }
}

function Remove-RunnerAgent([bool] $Purge) {
    $arguments = @('uninstall')
    if ($Purge) {
        $arguments += '--purge'
    }
    Invoke-WithProxyEnvironment { Remove-DelegatedAgent (Join-Path $script:run.ProgramDir $script:run.Kind.Executable) $arguments }
}

function Remove-KindService {
    # The kind's service by its name; one that is already gone is no error.
    if ($null -eq (Get-AgentService $script:run.ServiceName)) {
        return
    }
    Stop-AgentService $script:run.ServiceName
    Invoke-Checked (Get-SystemProgramPath 'sc.exe') @('delete', $script:run.ServiceName)
}

function Remove-Agent([bool] $Purge) {
    if ($null -eq (Read-State)) {
        throw 'No installation owned by Vellumcrest Setup was found.'
    }
    Unregister-MinuteTask $script:run.TaskName
    Unregister-MinuteTask $script:run.WatchdogName

    $kind = $script:run.Kind
    & $kind.Remove $Purge

    Remove-RemovalEntryKey (Get-RemovalEntryKeyPath)
    Clear-DirectoryExcept $script:run.ProgramDir 'setup.exe'
    if ($Purge -and [System.IO.Directory]::Exists($script:run.DataDir)) {
        Remove-ItemTree $script:run.DataDir
    }
    if ($script:run.Kind.EventLogSource -and (Test-EventLogSource $script:run.ServiceName)) {
        Remove-EventLogSource $script:run.ServiceName
    }

    Write-Log 'Removed the service and agent binaries. The remaining setup.exe can be deleted after this window closes.'
    if (-not $Purge) {
        Write-Log 'Protected enrollment state was retained for repair. Use --purge to remove credentials.'
    }
}
