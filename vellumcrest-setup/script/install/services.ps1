# Windows services and the Application event log, as every action uses them. Each function is
# one platform call, so that tests can replace it.

function Get-AgentService([string] $Name) {
    # The service, or nothing when there is none of that name.
    Microsoft.PowerShell.Management\Get-Service -Name $Name -ErrorAction SilentlyContinue
}

function Stop-AgentService([string] $Name) {
    # Forcibly, so that services depending on it stop too. The cmdlet's "Waiting for service ..."
    # warnings go to the log.
    Microsoft.PowerShell.Management\Stop-Service -Name $Name -Force -ErrorAction Stop 3>&1 4>&1 | Write-CommandMessages
}

function Start-AgentService([string] $Name) {
    Microsoft.PowerShell.Management\Start-Service -Name $Name -ErrorAction Stop 3>&1 4>&1 | Write-CommandMessages
}

function Wait-AgentServiceRunning([string] $Name, [int] $Seconds) {
    # Fails with the platform's time-out message when the service is not Running in time.
    (Microsoft.PowerShell.Management\Get-Service -Name $Name -ErrorAction Stop).WaitForStatus('Running', [TimeSpan]::FromSeconds($Seconds))
}

function Test-EventLogSource([string] $Name) {
    return [System.Diagnostics.EventLog]::SourceExists($Name)
}

function New-EventLogSource([string] $Name) {
    [System.Diagnostics.EventLog]::CreateEventSource($Name, 'Application')
}

function Remove-EventLogSource([string] $Name) {
    [System.Diagnostics.EventLog]::DeleteEventSource($Name)
}

function Set-ServiceFailureActions([string] $Name) {
    # Restart after 10, 30 and 60 seconds, the last action repeating; the count starts again
    # after a day without failure. The flag applies the actions to a stop with an error as well
    # as to a process that dies.
    $sc = Get-SystemProgramPath 'sc.exe'
    Invoke-Checked $sc @('failure', $Name, 'reset=', '86400', 'actions=', 'restart/10000/restart/30000/restart/60000')
    Invoke-Checked $sc @('failureflag', $Name, '1')
}
