# A server whose certificate this machine does not trust is refused in the TLS handshake, before
# any request leaves. The platform's message for it names neither the server nor the remedy, so
# the script adds one line that does.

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
