# What a run leaves for a fleet to read without opening the machine: the last result under the
# kind's key in HKLM\SOFTWARE\Vellumcrest, and one event in the Application log. Both are
# written from the failure line after redaction, never from the token. Neither may fail the
# run: a result that cannot be recorded is a line in the output, and the run ends as it would.

function Get-OutcomeKeyPath {
    # The 64-bit view: the bootstrapper is a 64-bit program and starts the 64-bit PowerShell.
    return 'HKLM:\SOFTWARE\Vellumcrest\{0}' -f $script:run.Agent
}

function Get-EventSourceName {
    return 'Vellumcrest Setup'
}

function Get-OutcomeTime {
    return [DateTime]::UtcNow
}

function Get-ServerUrlForDisplay([string] $Url) {
    # Scheme, host, port and path: no user information and no query, where a credential could
    # hide, whatever the profile holds.
    $uri = $null
    if ([string]::IsNullOrEmpty($Url) -or -not [System.Uri]::TryCreate($Url, [System.UriKind]::Absolute, [ref] $uri)) {
        return ''
    }
    return $uri.GetComponents([System.UriComponents]::SchemeAndServer -bor [System.UriComponents]::Path, [System.UriFormat]::UriEscaped)
}

function New-RunOutcome([string] $Action, [string] $Class, [string] $FailureLine) {
    $row = (Get-OutcomeClassTable)[$Class]
    $serverUrl = ''
    $proxy = ''
    if (-not [string]::IsNullOrEmpty($script:run.ServerUrl)) {
        $serverUrl = Get-ServerUrlForDisplay $script:run.ServerUrl
        try {
            $proxy = [string] (Get-DestinationProxy $script:run.ServerUrl)
        } catch {
            # The run's own requests met the same and said so.
            $proxy = '(unknown)'
        }
    }
    return [pscustomobject] @{
        Action = $Action
        Class = $Class
        ExitCode = $row.ExitCode
        EventId = $row.EventId
        EntryType = $row.EntryType
        Time = (Get-OutcomeTime).ToString('yyyy-MM-ddTHH:mm:ssZ', [System.Globalization.CultureInfo]::InvariantCulture)
        Failure = Hide-Secrets $FailureLine
        ServerUrl = Hide-Secrets $serverUrl
        Proxy = $proxy
    }
}

function Get-OutcomeValues($Outcome) {
    # The values of the kind's key, in the order they are written: the time last, so that a
    # reader who sees the new time sees the rest of that run too.
    return @(
        [pscustomobject] @{ Name = 'LastAction'; Type = 'String'; Value = $Outcome.Action }
        [pscustomobject] @{ Name = 'LastResult'; Type = 'String'; Value = $Outcome.Class }
        [pscustomobject] @{ Name = 'LastExitCode'; Type = 'DWord'; Value = $Outcome.ExitCode }
        [pscustomobject] @{ Name = 'LastFailure'; Type = 'String'; Value = $Outcome.Failure }
        [pscustomobject] @{ Name = 'LastRunTime'; Type = 'String'; Value = $Outcome.Time }
    )
}

function Format-OutcomeEvent($Outcome) {
    $server = $Outcome.ServerUrl
    $proxy = $Outcome.Proxy
    if ($server -eq '') {
        # A run that met no server (a watch, a removal without a receipt, an early failure).
        $server = 'none'
        $proxy = 'none'
    } elseif ($proxy -eq '') {
        $proxy = 'none (direct)'
    }
    $lines = @(
        ('{0} {1}: exit code {2} ({3}).' -f $script:run.Label, $Outcome.Action, $Outcome.ExitCode, $Outcome.Class)
        ('Agent: {0}' -f $script:run.Agent)
        ('Action: {0}' -f $Outcome.Action)
        ('Exit code: {0}' -f $Outcome.ExitCode)
        ('Server: {0}' -f $server)
        ('Proxy: {0}' -f $proxy)
    )
    if ($Outcome.Failure -ne '') {
        $lines += $Outcome.Failure
    }
    return $lines -join "`r`n"
}

function Test-RepeatedActivation($Outcome) {
    # The activation task comes back every minute while a collector waits for its configuration
    # or its server: a run whose outcome repeats the last one recorded adds no event, so a wait
    # of days leaves one event rather than thousands. The registry's time still moves on.
    if ($Outcome.Action -cne 'activate') {
        return $false
    }
    try {
        $last = Get-RecordedOutcome (Get-OutcomeKeyPath)
    } catch {
        return $false
    }
    return $null -ne $last -and $last.LastAction -ceq 'activate' -and $last.LastResult -ceq $Outcome.Class -and $last.LastFailure -ceq $Outcome.Failure
}

function Save-RunOutcome([string] $Action, [string] $Class, [string] $FailureLine) {
    # The registry and the log each on their own: one that refuses does not keep the other.
    $outcome = New-RunOutcome $Action $Class $FailureLine
    $repeated = Test-RepeatedActivation $outcome
    try {
        Set-OutcomeValues (Get-OutcomeKeyPath) (Get-OutcomeValues $outcome)
    } catch {
        Write-Log ('The result of this run could not be recorded in the registry: {0}' -f $_.Exception.Message)
    }
    try {
        if (-not $repeated -and (Register-EventSource (Get-EventSourceName))) {
            Write-OutcomeEvent (Get-EventSourceName) $outcome.EventId $outcome.EntryType (Format-OutcomeEvent $outcome)
        }
    } catch {
        Write-Log ('The result of this run could not be written to the Application log: {0}' -f $_.Exception.Message)
    }
}

function Set-OutcomeValues([string] $KeyPath, $Values) {
    # An existing key is kept (New-Item -Force would empty it); each value replaces its
    # namesake whatever its type.
    if (-not (Microsoft.PowerShell.Management\Test-Path -LiteralPath $KeyPath)) {
        $null = Microsoft.PowerShell.Management\New-Item -Path $KeyPath -Force -ErrorAction Stop
    }
    foreach ($value in $Values) {
        $null = Microsoft.PowerShell.Management\New-ItemProperty -LiteralPath $KeyPath -Name $value.Name -PropertyType $value.Type -Value $value.Value -Force -ErrorAction Stop
    }
}

function Get-RecordedOutcome([string] $KeyPath) {
    # The values the last run left under the kind's key, or nothing.
    if (-not (Microsoft.PowerShell.Management\Test-Path -LiteralPath $KeyPath)) {
        return $null
    }
    return Microsoft.PowerShell.Management\Get-ItemProperty -LiteralPath $KeyPath -ErrorAction Stop
}

function Register-EventSource([string] $Source) {
    # Whether the source can be written to. Registering it needs an administrator, which every
    # run is (elevated, or SYSTEM's tasks); the source is registered once and stays. Both
    # runtimes look through every log for the name, the Security log included, which only an
    # administrator may read.
    if ([System.Diagnostics.EventLog]::SourceExists($Source)) {
        return $true
    }
    [System.Diagnostics.EventLog]::CreateEventSource($Source, 'Application')
    return $true
}

function Write-OutcomeEvent([string] $Source, [int] $EventId, [string] $EntryType, [string] $Text) {
    [System.Diagnostics.EventLog]::WriteEntry($Source, $Text, [System.Diagnostics.EventLogEntryType] $EntryType, $EventId)
}
