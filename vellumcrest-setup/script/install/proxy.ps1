# Where the run's requests go: through the proxy that the install's --proxy named, else the one
# an earlier install of the kind saved, else the machine's WinHTTP proxy (what Windows services
# use), else directly. The environment's HTTP_PROXY and HTTPS_PROXY are never read: in an
# elevated run they come from whoever started it. The choice becomes the process's default proxy
# for Windows PowerShell's and PowerShell 7's web clients alike, so every request of the run,
# whichever client sends it, takes the same way without each call site naming it.
#
# The request's member "proxy" carries --proxy: "none", or "http://{host}:{port}" as the
# bootstrapper checked it. Only an install request has it, and only when --proxy was given.

function Get-SavedProxyPath {
    return Microsoft.PowerShell.Management\Join-Path $script:dataDir 'proxy.json'
}

function Get-SetupProxy {
    # The run's proxy URL, or nothing for a direct connection or before it is settled.
    if (Microsoft.PowerShell.Management\Test-Path -LiteralPath 'variable:script:setupProxy') {
        return $script:setupProxy
    }
    return $null
}

function Get-AgentProxy {
    # What the agents' own settings get: the run's proxy URL; "none" after --proxy none, which
    # takes a proxy away; nothing when no proxy is known, which leaves what is there (an
    # administrator may have set one by hand).
    $proxy = Get-SetupProxy
    if ($null -eq $proxy -and (Microsoft.PowerShell.Management\Test-Path -LiteralPath 'variable:script:setupProxyCleared') -and $script:setupProxyCleared) {
        return 'none'
    }
    return $proxy
}

function Test-ProxyUrl($Url) {
    # The only form that is passed on: http://, a host name or address, a port, nothing else.
    return $Url -is [string] -and [regex]::IsMatch($Url, '\Ahttp://(?:[A-Za-z0-9.-]+|\[[0-9A-Fa-f:.]+\]):[0-9]{1,5}\z')
}

function Read-SavedProxy {
    # The proxy saved by an earlier install with --proxy, or nothing.
    $path = Get-SavedProxyPath
    if (-not [System.IO.File]::Exists($path)) {
        return $null
    }
    $saved = ConvertFrom-JsonText ([System.IO.File]::ReadAllText($path))
    if ($saved -isnot [System.Management.Automation.PSCustomObject] -or $null -eq $saved.PSObject.Properties['url'] -or -not (Test-ProxyUrl $saved.url)) {
        throw 'The saved proxy setting is malformed. Run the installer again with --proxy.'
    }
    return $saved.url
}

function Save-Proxy($Url) {
    # Beside the receipt, in the protected data directory; nothing for a direct connection.
    $path = Get-SavedProxyPath
    if ($null -eq $Url) {
        if ([System.IO.File]::Exists($path)) {
            [System.IO.File]::Delete($path)
        }
        return
    }
    Write-Private $path (Microsoft.PowerShell.Utility\ConvertTo-Json -InputObject ([ordered] @{ url = $Url }) -Compress)
}

function Get-WinHttpSettingsValue {
    # What "netsh winhttp set proxy" stores, read from the 64-bit registry view; nothing when
    # it was never set. Read as a value, not by starting netsh: no program, no console parsing.
    $base = [Microsoft.Win32.RegistryKey]::OpenBaseKey([Microsoft.Win32.RegistryHive]::LocalMachine, [Microsoft.Win32.RegistryView]::Registry64)
    try {
        $key = $base.OpenSubKey('SOFTWARE\Microsoft\Windows\CurrentVersion\Internet Settings\Connections')
        if ($null -eq $key) {
            return $null
        }
        try {
            return , $key.GetValue('WinHttpSettings', $null)
        } finally {
            $key.Dispose()
        }
    } finally {
        $base.Dispose()
    }
}

function ConvertFrom-WinHttpProxyList([string] $List) {
    # "host:port", or per scheme "http=host:port;https=host:port": the https entry serves the
    # script's requests, else an entry without a scheme. No port means 80, as for WinHTTP.
    $plain = $null
    foreach ($entry in ($List -split '[;\s]+')) {
        $scheme = ''
        $address = $entry
        $equals = $entry.IndexOf('=')
        if ($equals -ge 0) {
            $scheme = $entry.Substring(0, $equals).ToLowerInvariant()
            $address = $entry.Substring($equals + 1)
        }
        if ($address.StartsWith('http://', [System.StringComparison]::OrdinalIgnoreCase)) {
            $address = $address.Substring(7)
        }
        $address = $address.TrimEnd('/')
        if ($address -eq '') {
            continue
        }
        if (-not [regex]::IsMatch($address, ':[0-9]{1,5}\z')) {
            $address += ':80'
        }
        $url = 'http://' + $address
        if (-not (Test-ProxyUrl $url)) {
            continue
        }
        if ($scheme -eq 'https') {
            return $url
        }
        if ($scheme -eq '' -and $null -eq $plain) {
            $plain = $url
        }
    }
    return $plain
}

function ConvertFrom-WinHttpSettings($Bytes) {
    # The stored WINHTTP proxy settings: a version, a counter, the access flags (2: a named
    # proxy), then the proxy list and the bypass list, each a 32-bit length and ASCII text.
    # Anything shorter or stranger counts as no proxy.
    if ($Bytes -isnot [byte[]] -or $Bytes.Length -lt 16) {
        return $null
    }
    $flags = [System.BitConverter]::ToInt32($Bytes, 8)
    $length = [System.BitConverter]::ToInt32($Bytes, 12)
    if (($flags -band 2) -eq 0 -or $length -le 0 -or $length -gt $Bytes.Length - 16) {
        return $null
    }
    return ConvertFrom-WinHttpProxyList ([System.Text.Encoding]::ASCII.GetString($Bytes, 16, $length))
}

function Resolve-SetupProxy($Request) {
    # The proxy of this run and where it came from: Url is nothing for a direct connection.
    $option = $null
    $member = $Request.PSObject.Properties['proxy']
    if ($null -ne $member) {
        $option = $member.Value
        if (-not ($option -ceq 'none' -or (Test-ProxyUrl $option))) {
            throw 'The proxy of the request is malformed.'
        }
    }
    if ($option -ceq 'none') {
        return [pscustomobject] @{ Url = $null; Source = 'option' }
    }
    if ($null -ne $option) {
        return [pscustomobject] @{ Url = $option; Source = 'option' }
    }
    $saved = Read-SavedProxy
    if ($null -ne $saved) {
        return [pscustomobject] @{ Url = $saved; Source = 'saved' }
    }
    $machine = ConvertFrom-WinHttpSettings (Get-WinHttpSettingsValue)
    if ($null -ne $machine) {
        return [pscustomobject] @{ Url = $machine; Source = 'machine' }
    }
    return [pscustomobject] @{ Url = $null; Source = 'none' }
}

function New-SetupWebProxy([string] $Url) {
    # The machine's own account answers the proxy's sign-in (NTLM or Negotiate, the norm where
    # a proxy asks at all). Loopback addresses are not sent to the proxy by .NET Framework in
    # any case, and are not here either, so both runtimes agree.
    $proxy = Microsoft.PowerShell.Utility\New-Object System.Net.WebProxy -ArgumentList $Url
    $proxy.BypassProxyOnLocal = $false
    $proxy.UseDefaultCredentials = $true
    $proxy.BypassList = [string[]] @('^https?://(?:localhost|127\.[0-9.]+|\[::1\])(?::[0-9]+)?$')
    return $proxy
}

function Set-ProcessProxy($Url) {
    # Windows PowerShell (.NET Framework): HttpWebRequest, and so HttpClient,
    # take WebRequest's default proxy, which is otherwise the account's Internet Explorer
    # setting. PowerShell 7 (.NET): HttpClient's default proxy, which is otherwise read from
    # HTTP_PROXY and HTTPS_PROXY of the environment; a proxy without an address means direct.
    $proxy = $null
    if ($null -ne $Url) {
        $proxy = New-SetupWebProxy $Url
    }
    [System.Net.WebRequest]::DefaultWebProxy = $proxy
    if ($PSVersionTable.PSEdition -eq 'Core') {
        if ($null -eq $proxy) {
            $proxy = Microsoft.PowerShell.Utility\New-Object System.Net.WebProxy
        }
        [System.Net.Http.HttpClient]::DefaultProxy = $proxy
    }
}

function Use-SetupProxy($Request, [string] $Action) {
    # Settles the run's proxy, says which and from where, and for an install keeps what --proxy
    # gave for the runs that have no --proxy: the activation task and the removal.
    $resolved = Resolve-SetupProxy $Request
    if ($Action -ceq 'install' -and $resolved.Source -eq 'option') {
        Save-Proxy $resolved.Url
    }
    $script:setupProxy = $resolved.Url
    $script:setupProxyCleared = $resolved.Source -eq 'option' -and $null -eq $resolved.Url
    $from = @{ option = 'given with --proxy'; saved = 'saved by the install'; machine = 'the machine''s WinHTTP proxy' }
    if ($null -ne $resolved.Url) {
        Write-Log ('Connecting through the proxy {0} ({1}).' -f $resolved.Url, $from[$resolved.Source])
    } elseif ($resolved.Source -eq 'option') {
        Write-Log 'Connecting directly (--proxy none).'
    }
    # With no proxy anywhere the run says nothing: the plain case, as before proxies existed.
    Set-ProcessProxy $resolved.Url
}

function Get-ProxyRefusalStatus($Exception) {
    # The status with which a proxy refused a request, or 0. PowerShell 7 (.NET 6 on) fails a
    # tunnel that the proxy refused with an error of its own, whatever the status; .NET
    # Framework hands on the proxy's answer as if it were the server's, and only 407 is always
    # the proxy's.
    $current = $Exception
    while ($null -ne $current) {
        $requestError = $current.PSObject.Properties['HttpRequestError']
        if ($null -ne $requestError -and [string] $requestError.Value -eq 'ProxyTunnelError') {
            $statusCode = $current.PSObject.Properties['StatusCode']
            if ($null -ne $statusCode -and $null -ne $statusCode.Value) {
                return [int] $statusCode.Value
            }
            # Earlier runtimes say it in the message only, after the proxy's address.
            $numbers = [regex]::Matches($current.Message, '\b[1-5][0-9]{2}\b')
            if ($numbers.Count -gt 0) {
                return [int] $numbers[$numbers.Count - 1].Value
            }
            return 502
        }
        $response = $current.PSObject.Properties['Response']
        if ($null -ne $response -and $null -ne $response.Value -and [int] $response.Value.StatusCode -eq 407) {
            return 407
        }
        $status = $current.PSObject.Properties['StatusCode']
        if ($null -ne $status -and $null -ne $status.Value -and [int] $status.Value -eq 407) {
            return 407
        }
        $current = $current.InnerException
    }
    return 0
}

function Write-ProxyRefusalAdvice($Exception, [string] $HostName) {
    # One line that names the proxy and its answer; any other failure passes without a word.
    Write-ProxyRefusalLine (Get-ProxyRefusalStatus $Exception) $HostName
}

function Write-ProxyRefusalLine([int] $Status, [string] $HostName) {
    # Nothing for status 0 or without a proxy.
    $proxy = Get-SetupProxy
    if ($null -eq $proxy) {
        return
    }
    $status = $Status
    if ($status -eq 407) {
        Write-Log ('The proxy {0} refused the connection to {1} with HTTP 407: it did not accept this machine''s account. Allow the computer account through the proxy, or give a proxy that needs no sign-in.' -f $proxy, $HostName)
    } elseif ($status -ne 0) {
        Write-Log ('The proxy {0} refused the connection to {1} with HTTP {2}.' -f $proxy, $HostName, $status)
    }
}

function Get-ProxyEnvironment([string[]] $Current, $Proxy) {
    # An agent's service environment for Get-AgentProxy's answer: with a proxy, lines of other
    # names stay in their order, then the proxy in the variables that Telegraf, Vector and Alloy
    # read, with loopback left direct; "none" removes those variables; nothing leaves them be.
    $lines = Microsoft.PowerShell.Utility\New-Object 'System.Collections.Generic.List[string]'
    foreach ($line in $Current) {
        if (-not [string]::IsNullOrEmpty($line) -and ($null -eq $Proxy -or $line -notmatch '^(HTTPS_PROXY|HTTP_PROXY|NO_PROXY)=')) {
            $lines.Add($line)
        }
    }
    if ($null -ne $Proxy -and $Proxy -cne 'none') {
        $lines.Add('HTTPS_PROXY=' + $Proxy)
        $lines.Add('HTTP_PROXY=' + $Proxy)
        $lines.Add('NO_PROXY=localhost,127.0.0.1,::1')
    }
    return , $lines.ToArray()
}

function Set-AgentProxyEnvironment([string] $ServiceName) {
    # Written only when it changes, so that a service without proxy and without an environment
    # keeps having none.
    $current = Get-ServiceEnvironment $ServiceName
    $wanted = Get-ProxyEnvironment $current (Get-AgentProxy)
    if (($current -join "`n") -cne ($wanted -join "`n")) {
        Set-ServiceEnvironment $ServiceName $wanted
    }
}

function Invoke-WithProxyEnvironment([scriptblock] $Command) {
    # For a command of the agent's own that goes to the network: the proxy in its environment
    # for the command's duration, and never one the run did not choose.
    $names = @('HTTPS_PROXY', 'HTTP_PROXY', 'NO_PROXY')
    $proxy = Get-SetupProxy
    try {
        foreach ($name in $names) {
            [System.Environment]::SetEnvironmentVariable($name, [System.Management.Automation.Language.NullString]::Value, 'Process')
        }
        if ($null -ne $proxy) {
            [System.Environment]::SetEnvironmentVariable('HTTPS_PROXY', $proxy, 'Process')
            [System.Environment]::SetEnvironmentVariable('HTTP_PROXY', $proxy, 'Process')
            [System.Environment]::SetEnvironmentVariable('NO_PROXY', 'localhost,127.0.0.1,::1', 'Process')
        }
        & $Command
    } finally {
        foreach ($name in $names) {
            [System.Environment]::SetEnvironmentVariable($name, [System.Management.Automation.Language.NullString]::Value, 'Process')
        }
    }
}
