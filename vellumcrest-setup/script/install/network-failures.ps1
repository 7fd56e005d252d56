# Why a request failed, told from exception types and status codes, never from message text, so
# that it holds in every display language and on both runtimes. Windows PowerShell (.NET
# Framework) wraps every send failure of HttpClient in the same "An error occurred while sending
# the request." with a WebException inside, whose status, and the SocketException below it, say
# what happened; PowerShell 7 (.NET) marks its HttpRequestException with an HttpRequestError
# (from .NET 8 on) above the SocketException. The cause is a value of its own, from which the
# failure line is written.

function Get-FailureCauseTable {
    # Each sign and the cause it tells: SocketException codes, WebException statuses (.NET
    # Framework) and HttpRequestError values (.NET 8 on), by name.
    return @{
        Socket = @{
            HostNotFound = 'NameNotResolved'; NoData = 'NameNotResolved'; TryAgain = 'NameNotResolved'
            ConnectionRefused = 'ConnectionRefused'
            ConnectionReset = 'ConnectionReset'; ConnectionAborted = 'ConnectionReset'; Shutdown = 'ConnectionReset'
            TimedOut = 'Unreachable'; NetworkUnreachable = 'Unreachable'; HostUnreachable = 'Unreachable'; NetworkDown = 'Unreachable'; HostDown = 'Unreachable'
        }
        Web = @{
            NameResolutionFailure = 'NameNotResolved'; ProxyNameResolutionFailure = 'ProxyNameNotResolved'
            ConnectFailure = 'ConnectionRefused'
            ReceiveFailure = 'ConnectionReset'; SendFailure = 'ConnectionReset'; ConnectionClosed = 'ConnectionReset'; KeepAliveFailure = 'ConnectionReset'; PipelineFailure = 'ConnectionReset'
            Timeout = 'TimedOut'
            TrustFailure = 'CertificateRefused'; SecureChannelFailure = 'CertificateRefused'
        }
        Request = @{
            NameResolutionError = 'NameNotResolved'; ConnectionError = 'ConnectionRefused'; ResponseEnded = 'ConnectionReset'
            SecureConnectionError = 'CertificateRefused'; ProxyTunnelError = 'ProxyRefused'
        }
    }
}

function Get-ProxyRefusalStatus($Exception) {
    # The status with which a proxy refused a request, or 0. PowerShell 7 fails a tunnel that the
    # proxy refused with an HttpRequestException marked ProxyTunnelError, carrying the status.
    # .NET Framework raises the refusal of a tunnel (an https target) as a WebException with
    # status ProtocolError and the proxy's answer as its Response, inside the send failure; a
    # server's own error answer never takes that form there, as HttpClient hands it on as an
    # answer.
    $current = $Exception
    while ($null -ne $current) {
        $requestError = $current.PSObject.Properties['HttpRequestError']
        if ($null -ne $requestError -and [string] $requestError.Value -eq 'ProxyTunnelError') {
            $statusCode = $current.PSObject.Properties['StatusCode']
            if ($null -ne $statusCode -and $null -ne $statusCode.Value) {
                return [int] $statusCode.Value
            }
            return 0
        }
        if ($current -is [System.Net.WebException] -and [string] $current.Status -eq 'ProtocolError' -and $null -ne $current.Response) {
            return [int] $current.Response.StatusCode
        }
        $current = $current.InnerException
    }
    return 0
}

function Get-NetworkFailureCause($Exception) {
    # One of NameNotResolved, ProxyNameNotResolved, ConnectionRefused, ConnectionReset,
    # Unreachable, TimedOut, CertificateRefused, ProxyRefused (or Redirected, which the request
    # path tags itself); Other when none applies. The innermost sign wins: it is the most
    # specific (a ConnectFailure above a time-out of the socket is no refusal). A proxy's
    # refusal and a refused certificate win over any sign below them.
    $table = Get-FailureCauseTable
    $cause = 'Other'
    $current = $Exception
    while ($null -ne $current) {
        $tagged = $current.Data['VellumcrestCause']
        $found = $null
        if ($tagged -is [string]) {
            return $tagged
        } elseif ($current -is [System.Security.Authentication.AuthenticationException]) {
            $found = 'CertificateRefused'
        } elseif ($current -is [System.Net.Sockets.SocketException]) {
            $found = $table.Socket[[string] $current.SocketErrorCode]
        } elseif ($current -is [System.Net.WebException]) {
            $found = $table.Web[[string] $current.Status]
            if ([string] $current.Status -eq 'ProtocolError' -and $null -ne $current.Response) {
                $found = 'ProxyRefused'
            }
        } elseif ($current -is [System.TimeoutException] -or $current -is [System.Threading.Tasks.TaskCanceledException]) {
            # HttpClient's own time-out: a cancelled task on both runtimes (with a TimeoutException
            # inside from .NET 5 on).
            $found = 'TimedOut'
        } else {
            # The property exists from .NET 8 on; earlier runtimes have the inner exception only.
            $requestError = $current.PSObject.Properties['HttpRequestError']
            if ($null -ne $requestError) {
                $found = $table.Request[[string] $requestError.Value]
            }
        }
        if ($cause -eq 'ProxyRefused' -or $cause -eq 'CertificateRefused') {
            break
        }
        if ($null -ne $found) {
            $cause = $found
        }
        $current = $current.InnerException
    }
    return $cause
}

function Get-InnermostMessage($Exception) {
    $current = $Exception
    while ($null -ne $current.InnerException) {
        $current = $current.InnerException
    }
    return $current.Message
}

function Format-NetworkFailure([string] $Cause, [string] $HostName, [string] $Proxy, [int] $ProxyStatus, [string] $Limit) {
    # The failure line for a cause; nothing for Other.
    switch -Exact ($Cause) {
        'NameNotResolved' { return ('The name {0} could not be resolved. Check the server address and this machine''s DNS settings.' -f $HostName) }
        'ProxyNameNotResolved' { return ('The name of the proxy {0} could not be resolved, so {1} could not be reached through it.' -f $Proxy, $HostName) }
        'ConnectionRefused' { return ('{0} refused the connection. Check that the server listens at that address and port and that no firewall rejects the connection.' -f $HostName) }
        'ConnectionReset' { return ('The connection to {0} was cut before the answer was complete. A firewall or proxy on the way may be ending it.' -f $HostName) }
        'Unreachable' { return ('{0} could not be reached: the network has no route to it or it did not answer the connection attempt. Check the network and firewalls between this machine and the server.' -f $HostName) }
        'TimedOut' { return ('{0} did not answer within {1}.' -f $HostName, $Limit) }
        'CertificateRefused' { return (Get-SecureConnectionAdvice $HostName) }
        'ProxyRefused' { return (Format-ProxyRefusal $Proxy $HostName $ProxyStatus) }
    }
    return $null
}

function Format-ProxyRefusal([string] $Proxy, [string] $HostName, [int] $Status) {
    # The proxy by its address where the run knows it (the system's choice may not tell).
    $who = 'The proxy'
    if (-not [string]::IsNullOrEmpty($Proxy)) {
        $who = 'The proxy ' + $Proxy
    }
    if ($Status -eq 407) {
        return ('{0} refused the connection to {1} with HTTP 407: it did not accept this machine''s account. Allow the computer account through the proxy, or give a proxy that needs no sign-in.' -f $who, $HostName)
    }
    if ($Status -eq 0) {
        return ('{0} refused the connection to {1}.' -f $who, $HostName)
    }
    return ('{0} refused the connection to {1} with HTTP {2}.' -f $who, $HostName, $Status)
}

function New-NetworkFailure([string] $Cause, [string] $Line, $Inner) {
    return New-SetupFailure $Cause $Line $Inner
}

function ConvertTo-NetworkFailure($ErrorRecord, [string] $Url, [string] $Limit) {
    # The failure of a request to URL as the exception to raise: one whose message names the
    # host and the cause. A failure that is not the network's (an answer too large, a refused
    # status) is returned as it is, and so is one that already carries its cause.
    $exception = $ErrorRecord
    if ($ErrorRecord -is [System.Management.Automation.ErrorRecord]) {
        $exception = $ErrorRecord.Exception
    }
    if ($exception -is [System.Management.Automation.MethodInvocationException] -and $null -ne $exception.InnerException) {
        $exception = $exception.InnerException
    }
    if ($exception.Data['VellumcrestCause'] -is [string]) {
        return $exception
    }
    $hostName = Get-ConnectionHostName $Url
    $cause = Get-NetworkFailureCause $exception
    $line = Format-NetworkFailure $cause $hostName (Get-DestinationProxy $Url) (Get-ProxyRefusalStatus $exception) $Limit
    if ($null -eq $line) {
        $sending = $false
        $current = $exception
        while ($null -ne $current) {
            if ($current -is [System.Net.WebException] -or $current -is [System.Net.Http.HttpRequestException]) {
                $sending = $true
            }
            $current = $current.InnerException
        }
        if (-not $sending) {
            return $exception
        }
        # A failure of the connection that no sign above tells: its own innermost words, with
        # the host they are about.
        $line = 'The request to {0} failed: {1}' -f $hostName, (Get-InnermostMessage $exception)
    }
    return New-NetworkFailure $cause $line $exception
}
