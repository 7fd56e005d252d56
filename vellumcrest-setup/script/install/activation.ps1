# A collector's service starts only once the server has its configuration; until then the
# activation task comes back here every minute. The watchdog ends a Vector start that hangs
# waiting for its first configuration, so that the service's failure actions restart it.

function ConvertFrom-ProblemBody($Body) {
    # The problem object of an error answer, or nothing for a body that is absent or not a JSON
    # object.
    if ($Body -isnot [string] -or [string]::IsNullOrWhiteSpace($Body)) {
        return $null
    }
    try {
        $problem = ConvertFrom-JsonText $Body
    } catch {
        return $null
    }
    if ($problem -isnot [System.Management.Automation.PSCustomObject]) {
        return $null
    }
    return $problem
}

function Get-ProblemText($Problem, [string] $Name) {
    # A text member of the problem object, or the empty string.
    if ($null -eq $Problem) {
        return ''
    }
    $member = $Problem.PSObject.Properties[$Name]
    if ($null -eq $member -or $member.Value -isnot [string]) {
        return ''
    }
    return $member.Value
}

function Format-ProblemDetail([string] $Detail) {
    # The server's explanation on one line of at most 1000 characters; a cut never leaves half
    # of a surrogate pair behind.
    $line = $Detail.Replace("`r", ' ').Replace("`n", ' ')
    $limit = 1000
    if ($line.Length -le $limit) {
        return $line
    }
    if ([char]::IsHighSurrogate($line[$limit - 1])) {
        $limit = $limit - 1
    }
    return $line.Substring(0, $limit)
}

function Write-ConfigurationWait($Answer) {
    # Every probe outcome but 200. Only a refused credential fails; the others leave the
    # activation task to try again.
    $status = [int] $Answer.Status
    if ($status -eq 401) {
        throw 'The saved agent credential was refused. Repair enrollment before starting this agent.'
    }
    $problem = ConvertFrom-ProblemBody $Answer.Body
    $code = Get-ProblemText $problem 'code'
    if ($status -eq 503 -and [string]::Equals($code, 'config.render_error', [System.StringComparison]::OrdinalIgnoreCase)) {
        $detail = Get-ProblemText $problem 'detail'
        if ($detail -ne '') {
            Write-Log ('Configuration needs attention: {0}' -f (Format-ProblemDetail $detail))
        }
        Write-Log 'Installed; configuration must be corrected in Vellumcrest. Open Fleet > Agents > Explain. Setup will retry each minute after the correction.'
    } elseif ($status -eq 403) {
        Write-Log 'Installed; configuration access is blocked. Review approval and quarantine in Fleet > Agents. Setup will retry each minute.'
    } else {
        Write-Log ('Installed; waiting for configuration (HTTP {0}). Setup will retry each minute.' -f $status)
    }
}

function Complete-Activation($Run) {
    # The service runs: the activation task has done its work.
    Unregister-MinuteTask $Run.TaskName
    Write-Log 'The service is running. Confirm its heartbeat in Fleet > Agents.'
}

function Activate($Run, $State) {
    # True when the service runs; false when it still waits for its configuration.
    if ($null -eq $State) {
        throw 'No installed agent state was found.'
    }
    $service = Get-AgentService $Run.ServiceName
    if ($null -eq $service) {
        throw 'The installed service is missing. Run the configured installer to repair it.'
    }
    if ([string] $service.Status -eq 'Running') {
        Complete-Activation $Run
        return $true
    }

    $answer = Invoke-ConfigProbe $State.config_url $State.token $State.user_agent
    if ([int] $answer.Status -ne 200) {
        Write-ConfigurationWait $answer
        return $false
    }

    # The activation task runs as the service's own account, whose automatic proxy configuration
    # may answer otherwise than the installing administrator's: the service starts with this one.
    if ($null -ne (Get-AgentProxy)) {
        Set-AgentProxyEnvironment $Run.ServiceName
    }
    Start-AgentService $Run.ServiceName
    Wait-AgentServiceRunning $Run.ServiceName 30
    Complete-Activation $Run
    return $true
}

function Watch-Service($Run) {
    # Vector reports no status while its first configuration fetch fails, so a start during a
    # server outage would stay in Start Pending for good. After the kind's limit (two minutes)
    # its process is ended; the service manager counts a failure and its failure actions start
    # it again. The bootstrapper asks the service manager first and starts the script only for
    # such a start, with the same limit from the same table.
    $service = Get-ServiceManagementEntry $Run.ServiceName
    if ($null -eq $service -or [string] $service.State -ne 'Start Pending' -or -not $service.ProcessId) {
        return
    }
    $process = Get-ProcessById ([int] $service.ProcessId)
    if ($null -eq $process) {
        return
    }
    if ($process.StartTime -lt [DateTime]::Now.AddSeconds(-[int] $Run.Kind.WatchLimitSeconds)) {
        Stop-ProcessForcibly $process
        Write-Log 'Ended a service start waiting for its configuration; the service manager restarts it.'
    }
}
