# The class of a run's outcome, by which a deployment tool decides without reading a log: try
# again later, download a new installer, or fix the machine first. The class comes from the cause
# that the failing step stored beside its exception (or from the exception's types), never from
# message text.

function New-OutcomeClass([int] $ExitCode, [int] $EventId, [string] $EntryType) {
    return @{ ExitCode = $ExitCode; EventId = $EventId; EntryType = $EntryType }
}

function Get-OutcomeClassTable {
    # Each class with its exit code, its event ID and the event's type. The codes stay clear of
    # Windows Installer's codes that deployment tools treat specially (3010, 1641); 1618, its
    # "another installation is in progress", keeps that meaning. Each code has a low byte of its
    # own, so that even a tool that reads only the low byte tells them apart.
    return @{
        Success = New-OutcomeClass 0 1000 'Information'
        # An activation that found no configuration yet: nothing failed, the task tries again.
        Waiting = New-OutcomeClass 0 1002 'Information'
        Failed = New-OutcomeClass 1 1001 'Error'
        RetryLater = New-OutcomeClass 20 1020 'Warning'
        ProfileRefused = New-OutcomeClass 21 1021 'Error'
        CertificateNotTrusted = New-OutcomeClass 22 1022 'Error'
        BelongsElsewhere = New-OutcomeClass 23 1023 'Error'
        # The bootstrap command ends a PowerShell held to the constrained language with it.
        CannotRun = New-OutcomeClass 24 1024 'Error'
        Busy = New-OutcomeClass 1618 1618 'Warning'
    }
}

function Get-CauseClass([string] $Cause) {
    # A cause not named here (a redirect, anything without a cause) is a plain failure.
    $classes = @{
        NameNotResolved = 'RetryLater'; ProxyNameNotResolved = 'RetryLater'; ConnectionRefused = 'RetryLater'
        ConnectionReset = 'RetryLater'; Unreachable = 'RetryLater'; TimedOut = 'RetryLater'; ProxyRefused = 'RetryLater'
        ServerUnavailable = 'RetryLater'
        CertificateRefused = 'CertificateNotTrusted'
        ProfileRefused = 'ProfileRefused'
        BelongsElsewhere = 'BelongsElsewhere'
        Busy = 'Busy'
    }
    $class = $classes[$Cause]
    if ($null -eq $class) {
        return 'Failed'
    }
    return $class
}

function Get-FailureClass($Exception) {
    # The class and exit code of the failure that ends a run.
    $class = Get-CauseClass (Get-NetworkFailureCause $Exception)
    return [pscustomobject] @{ Class = $class; ExitCode = (Get-OutcomeClassTable)[$class].ExitCode }
}

function New-SetupFailure([string] $Cause, [string] $Line, $Inner = $null) {
    # The exception that ends a step: the line as its message, the cause kept beside it for
    # whoever decides on the run's outcome.
    $failure = Microsoft.PowerShell.Utility\New-Object System.Exception -ArgumentList $Line, $Inner
    $failure.Data['VellumcrestCause'] = $Cause
    return $failure
}

function Get-ServerStatusCause([int] $Status) {
    # An answer that says "not now": the server is overloaded, down or being updated.
    if ($Status -eq 429 -or ($Status -ge 500 -and $Status -le 599)) {
        return 'ServerUnavailable'
    }
    return 'Other'
}
