# A server whose certificate this machine does not trust is refused in the TLS handshake, before
# any request leaves. The platform's message for it names neither the server nor the remedy, so
# the script adds one line that does.

function Get-SecurityProtocolSetting([System.Net.SecurityProtocolType] $Current) {
    # SystemDefault (0) lets Windows choose, TLS 1.3 included where the machine offers it; adding
    # a flag to it would mean "TLS 1.2 only". A list of protocols that Windows PowerShell 5.1
    # brings on an older .NET Framework setting (SSL 3 and TLS 1.0) gets TLS 1.2 added.
    if ([int] $Current -eq 0) {
        return $Current
    }
    return $Current -bor [System.Net.SecurityProtocolType]::Tls12
}

function Set-SecureConnectionDefaults {
    [System.Net.ServicePointManager]::SecurityProtocol = Get-SecurityProtocolSetting ([System.Net.ServicePointManager]::SecurityProtocol)
    # Windows PowerShell's web requests announce a body with "Expect: 100-continue" and wait for
    # the server's go-ahead; some proxies answer that with 417. The body is small: send it at once.
    [System.Net.ServicePointManager]::Expect100Continue = $false
}

function Test-SecureConnectionFailure($Exception) {
    # Windows PowerShell: a WebException whose status tells a failed handshake. PowerShell 7: an
    # HttpRequestException marked as a secure-connection error, or an AuthenticationException
    # anywhere in the chain.
    $current = $Exception
    while ($null -ne $current) {
        if ($current -is [System.Net.WebException]) {
            $status = [string] $current.Status
            if ($status -eq 'TrustFailure' -or $status -eq 'SecureChannelFailure') {
                return $true
            }
        }
        if ($current -is [System.Security.Authentication.AuthenticationException]) {
            return $true
        }
        # The property exists from .NET 8 on; earlier runtimes have the inner exception only.
        $requestError = $current.PSObject.Properties['HttpRequestError']
        if ($null -ne $requestError -and [string] $requestError.Value -eq 'SecureConnectionError') {
            return $true
        }
        $current = $current.InnerException
    }
    return $false
}

function Get-ConnectionHostName([string] $Url) {
    $uri = $null
    if ([System.Uri]::TryCreate($Url, [System.UriKind]::Absolute, [ref] $uri) -and $uri.Host -ne '') {
        return $uri.Host
    }
    return 'the server'
}

function Write-SecureConnectionAdvice($ErrorRecord, [string] $Url) {
    # Writes the advice when the caught error is a refused handshake; any other error passes
    # without a word.
    $exception = $ErrorRecord
    if ($ErrorRecord -is [System.Management.Automation.ErrorRecord]) {
        $exception = $ErrorRecord.Exception
    }
    Write-ProxyRefusalAdvice $exception (Get-ConnectionHostName $Url)
    if (-not (Test-SecureConnectionFailure $exception)) {
        return
    }
    $hostName = Get-ConnectionHostName $Url
    Write-Log ("The connection to {0} could not be secured. This machine must trust the server's certificate: its issuer must be in the machine's Trusted Root Certification Authorities store, its name must match {0}, and it must not have expired." -f $hostName)
}
