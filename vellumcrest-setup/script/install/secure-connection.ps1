# A server whose certificate this machine does not trust is refused in the TLS handshake, before
# any request leaves. The platform's message for it names neither the server nor the remedy, so
# the failure line for it does.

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

function Get-ConnectionHostName([string] $Url) {
    $uri = $null
    if ([System.Uri]::TryCreate($Url, [System.UriKind]::Absolute, [ref] $uri) -and $uri.Host -ne '') {
        return $uri.Host
    }
    return 'the server'
}

function Get-SecureConnectionAdvice([string] $HostName) {
    return ("The connection to {0} could not be secured. This machine must trust the server's certificate: its issuer must be in the machine's Trusted Root Certification Authorities store, its name must match {0}, and it must not have expired." -f $HostName)
}
