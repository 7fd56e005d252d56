# Where the run's requests go, decided per destination as Windows itself would send them: through
# the proxy that the install's --proxy named, else the one an earlier install of the kind saved,
# else the machine's WinHTTP proxy with its bypass list (what Windows services use), else the
# account's automatic configuration (a PAC file, WPAD, settings pushed by policy) as the runtime's
# system proxy applies it, and directly only where none of these names a proxy. The runtime's
# system proxy is never replaced: each client gets a handler that says what to do, so a PAC file
# keeps answering for each host. The environment's HTTP_PROXY and HTTPS_PROXY are never read: in
# an elevated run they come from whoever started it.
#
# The request's member "proxy" carries --proxy: "none", or "http://{host}:{port}" as the
# bootstrapper checked it. Only an install request has it, and only when --proxy was given.

function Get-SavedProxyPath {
    return Microsoft.PowerShell.Management\Join-Path $script:run.DataDir 'proxy.json'
}

function Get-SetupProxyChoice {
    # The run's settled choice: Url (nothing for --proxy none and for the system's own), Bypass
    # (the WinHTTP bypass list's entries) and Source; nothing before it is settled, which counts
    # as the system's own.
    return $script:run.Proxy
}

function Test-ProxyUrl($Url) {
    # The only form that is passed on: http://, a host name or address, a port, nothing else.
    return $Url -is [string] -and [regex]::IsMatch($Url, '\Ahttp://(?:[A-Za-z0-9.-]+|\[[0-9A-Fa-f:.]+\]):[0-9]{1,5}\z')
}

function Read-SavedProxy {
    # The proxy saved by an earlier install with --proxy, or nothing.
    return Read-SavedSetting (Get-SavedProxyPath) 'url' { param($Url) Test-ProxyUrl $Url } 'The saved proxy setting is malformed. Run the installer again with --proxy.'
}

function Save-Proxy($Url) {
    # Nothing for a direct connection.
    Save-Setting (Get-SavedProxyPath) 'url' $Url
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

function Read-WinHttpText([byte[]] $Bytes, [int] $Offset) {
    # One length-prefixed ASCII text of the stored settings and the offset after it, or nothing
    # when the length does not fit the value.
    if ($Offset + 4 -gt $Bytes.Length) {
        return $null
    }
    $length = [System.BitConverter]::ToInt32($Bytes, $Offset)
    if ($length -lt 0 -or $length -gt $Bytes.Length - $Offset - 4) {
        return $null
    }
    return [pscustomobject] @{ Text = [System.Text.Encoding]::ASCII.GetString($Bytes, $Offset + 4, $length); Next = $Offset + 4 + $length }
}

function ConvertFrom-WinHttpSettings($Bytes) {
    # The stored WINHTTP proxy settings: a version, a counter, the access flags (2: a named
    # proxy), then the proxy list and the bypass list, each a 32-bit length and ASCII text.
    # Anything shorter or stranger counts as no proxy; a cut-off bypass list as an empty one.
    if ($Bytes -isnot [byte[]] -or $Bytes.Length -lt 16) {
        return $null
    }
    $flags = [System.BitConverter]::ToInt32($Bytes, 8)
    $list = Read-WinHttpText $Bytes 12
    if (($flags -band 2) -eq 0 -or $null -eq $list -or $list.Text -eq '') {
        return $null
    }
    $url = ConvertFrom-WinHttpProxyList $list.Text
    if ($null -eq $url) {
        return $null
    }
    $bypass = Read-WinHttpText $Bytes $list.Next
    $entries = [string[]] @()
    if ($null -ne $bypass) {
        $entries = Split-ProxyBypassList $bypass.Text
    }
    return [pscustomobject] @{ Url = $url; Bypass = $entries }
}

function Split-ProxyBypassList([string] $List) {
    return , [string[]] @($List -split '[;,\s]+' | Microsoft.PowerShell.Core\Where-Object { $_ -ne '' })
}

function Split-BypassEntry([string] $Entry) {
    # Scheme (or nothing), host pattern and port (or nothing) of one bypass entry; nothing for
    # an entry that names no host. An IPv6 literal is written in brackets, with or without a
    # port, or bare without one.
    $scheme = $null
    $rest = $Entry
    $match = [regex]::Match($rest, '\A([A-Za-z][A-Za-z0-9+.-]*)://')
    if ($match.Success) {
        $scheme = $match.Groups[1].Value.ToLowerInvariant()
        $rest = $rest.Substring($match.Length)
    }
    $rest = $rest.TrimEnd('/')
    $port = $null
    $match = [regex]::Match($rest, '\A(\[[^\]]*\])(?::([0-9]{1,5}))?\z')
    if ($match.Success) {
        $hostPattern = $match.Groups[1].Value
        if ($match.Groups[2].Success) {
            $port = [int] $match.Groups[2].Value
        }
    } elseif ($rest.IndexOf(':') -ge 0 -and $rest.IndexOf(':') -eq $rest.LastIndexOf(':')) {
        $hostPattern = $rest.Substring(0, $rest.IndexOf(':'))
        $portText = $rest.Substring($rest.IndexOf(':') + 1)
        if ($portText -notmatch '\A[0-9]{1,5}\z') {
            return $null
        }
        $port = [int] $portText
    } elseif ($rest.IndexOf(':') -ge 0) {
        $hostPattern = '[' + $rest + ']'
    } else {
        $hostPattern = $rest
    }
    if ($hostPattern -eq '' -or $hostPattern -eq '[]') {
        return $null
    }
    return [pscustomobject] @{ Scheme = $scheme; Host = $hostPattern; Port = $port }
}

function ConvertTo-BypassPattern([string] $Entry) {
    # A bypass entry as a regular expression over what WebProxy matches its bypass list against
    # on both runtimes: "{scheme}://{host}", and ":{port}" only when the port is not the
    # scheme's own. "<local>" is a host name without a dot; "*" stands for any characters; an
    # entry without a port holds for every port; case does not matter (WebProxy ignores it).
    $scheme = '[a-z][a-z0-9+.-]*'
    if ($Entry -eq '<local>') {
        return ('\A{0}://[^.:\[\]]+(?::[0-9]+)?\z' -f $scheme)
    }
    $parts = Split-BypassEntry $Entry
    if ($null -eq $parts) {
        return $null
    }
    if ($null -ne $parts.Scheme) {
        $scheme = [regex]::Escape($parts.Scheme)
    }
    $hostPattern = [regex]::Escape($parts.Host).Replace('\*', '.*')
    if ($null -eq $parts.Port) {
        return ('\A{0}://{1}(?::[0-9]+)?\z' -f $scheme, $hostPattern)
    }
    # The scheme's own port is left out of the text matched; name the scheme that it belongs to.
    $ownPort = @()
    foreach ($pair in @(@('http', 80), @('https', 443))) {
        if ($pair[1] -eq $parts.Port -and ($null -eq $parts.Scheme -or $parts.Scheme -eq $pair[0])) {
            $ownPort += '{0}://{1}' -f $pair[0], $hostPattern
        }
    }
    $forms = @('{0}://{1}:{2}' -f $scheme, $hostPattern, $parts.Port) + $ownPort
    return ('\A(?:{0})\z' -f ($forms -join '|'))
}

function Get-BypassPatterns([string[]] $Entries) {
    # Addresses of this machine always, then each usable entry of the list.
    $patterns = Microsoft.PowerShell.Utility\New-Object 'System.Collections.Generic.List[string]'
    $patterns.Add('\A[a-z]+://(?:localhost|127\.[0-9.]+|\[::1\])(?::[0-9]+)?\z')
    foreach ($entry in $Entries) {
        $pattern = ConvertTo-BypassPattern $entry
        if ($null -ne $pattern) {
            $patterns.Add($pattern)
        }
    }
    return , $patterns.ToArray()
}

function Get-ProxyMatchText([System.Uri] $Uri) {
    # What WebProxy matches its bypass list against, on .NET Framework and .NET alike.
    if ($Uri.IsDefaultPort) {
        return '{0}://{1}' -f $Uri.Scheme, $Uri.Host
    }
    return '{0}://{1}:{2}' -f $Uri.Scheme, $Uri.Host, $Uri.Port
}

function Test-ProxyBypassed([string[]] $Entries, [string] $Url) {
    $text = Get-ProxyMatchText ([System.Uri] $Url)
    foreach ($pattern in (Get-BypassPatterns $Entries)) {
        if ([regex]::IsMatch($text, $pattern, [System.Text.RegularExpressions.RegexOptions]::IgnoreCase -bor [System.Text.RegularExpressions.RegexOptions]::CultureInvariant)) {
            return $true
        }
    }
    return $false
}

function ConvertTo-NoProxyList([string[]] $Entries) {
    # The bypass list in the form the agents read in NO_PROXY: "*.corp.example" becomes
    # ".corp.example", "10.*" the network 10.0.0.0/8, an IPv6 literal loses its brackets unless
    # a port follows. Entries that form cannot say ("<local>", a "*" inside a name) are left
    # out: the agents then ask the proxy, as they did before.
    $names = Microsoft.PowerShell.Utility\New-Object 'System.Collections.Generic.List[string]'
    foreach ($name in @('localhost', '127.0.0.1', '::1')) {
        $names.Add($name)
    }
    foreach ($entry in $Entries) {
        $parts = $null
        if ($entry -ne '<local>') {
            $parts = Split-BypassEntry $entry
        }
        if ($null -eq $parts) {
            continue
        }
        $name = $parts.Host.ToLowerInvariant()
        $octets = [regex]::Match($name, '\A((?:[0-9]{1,3}\.){1,3})\*\z')
        if ($name -eq '*') {
            $name = '*'
        } elseif ($octets.Success) {
            $known = @($octets.Groups[1].Value.TrimEnd('.').Split('.'))
            $name = '{0}/{1}' -f ((@($known) + @('0', '0', '0'))[0..3] -join '.'), (8 * $known.Count)
        } elseif ($name.StartsWith('*.')) {
            $name = $name.Substring(1)
        }
        if ($name.Substring(1).Contains('*') -or ($name.StartsWith('*') -and $name -ne '*')) {
            continue
        }
        if ($null -ne $parts.Port) {
            $name = '{0}:{1}' -f $name, $parts.Port
        } elseif ($name.StartsWith('[')) {
            $name = $name.Trim('[', ']')
        }
        if (-not $names.Contains($name)) {
            $names.Add($name)
        }
    }
    return $names -join ','
}

function Resolve-SetupProxy($Request) {
    # The proxy choice of this run and where it came from: Url is nothing for a direct
    # connection and for the system's own choice, which is made per destination.
    $option = $null
    $member = $Request.PSObject.Properties['proxy']
    if ($null -ne $member) {
        $option = $member.Value
        if (-not ($option -ceq 'none' -or (Test-ProxyUrl $option))) {
            throw 'The proxy of the request is malformed.'
        }
    }
    $none = [string[]] @()
    if ($option -ceq 'none') {
        return [pscustomobject] @{ Url = $null; Bypass = $none; Source = 'option' }
    }
    if ($null -ne $option) {
        return [pscustomobject] @{ Url = $option; Bypass = $none; Source = 'option' }
    }
    $saved = Read-SavedProxy
    if ($null -ne $saved) {
        return [pscustomobject] @{ Url = $saved; Bypass = $none; Source = 'saved' }
    }
    $machine = ConvertFrom-WinHttpSettings (Get-WinHttpSettingsValue)
    if ($null -ne $machine) {
        return [pscustomobject] @{ Url = $machine.Url; Bypass = $machine.Bypass; Source = 'machine' }
    }
    return [pscustomobject] @{ Url = $null; Bypass = $none; Source = 'system' }
}

function Get-SystemProxyFor([string] $Url) {
    # The proxy that the runtime's system proxy gives for URL, as "http://host:port", or nothing
    # for a direct connection. Windows PowerShell (.NET Framework): WebRequest's default proxy,
    # the account's Internet settings with their PAC file, WPAD discovery and per-machine
    # policy, which HttpWebRequest and so HttpClient use. PowerShell 7 (.NET): HttpClient's
    # default proxy, which follows the system's settings too. Only read, never replaced.
    try {
        if ($PSVersionTable.PSEdition -eq 'Core') {
            $system = [System.Net.Http.HttpClient]::DefaultProxy
        } else {
            $system = [System.Net.WebRequest]::DefaultWebProxy
        }
        $uri = [System.Uri] $Url
        if ($null -eq $system -or $system.IsBypassed($uri)) {
            return $null
        }
        $proxy = $system.GetProxy($uri)
    } catch {
        # A configuration script that cannot be read: the client meets the same and says so.
        return $null
    }
    if ($null -eq $proxy -or $proxy.Equals($uri)) {
        return $null
    }
    return '{0}://{1}:{2}' -f $proxy.Scheme, $proxy.Host, $proxy.Port
}

function Get-DestinationProxy([string] $Url) {
    # The proxy a request to URL goes through, or nothing when it goes directly.
    $choice = Get-SetupProxyChoice
    if ($null -eq $choice -or $choice.Source -eq 'system') {
        return Get-SystemProxyFor $Url
    }
    if ($null -eq $choice.Url -or (Test-ProxyBypassed $choice.Bypass $Url)) {
        return $null
    }
    return $choice.Url
}

function New-SetupWebProxy([string] $Url, [string[]] $Bypass) {
    # The machine's own account answers the proxy's sign-in (NTLM or Negotiate, the norm where
    # a proxy asks at all). The bypass list is WebProxy's own, so it answers per destination,
    # for a redirected download too, on both runtimes alike.
    $proxy = Microsoft.PowerShell.Utility\New-Object System.Net.WebProxy -ArgumentList $Url
    $proxy.BypassProxyOnLocal = $false
    $proxy.UseDefaultCredentials = $true
    $proxy.BypassList = Get-BypassPatterns $Bypass
    return $proxy
}

function New-SetupHttpClient([bool] $FollowRedirects) {
    # A client whose handler takes the run's proxy choice. With the system's own choice the
    # handler keeps its default, which is the runtime's system proxy (PAC and WPAD included),
    # and signs in to it with the machine's account where the runtime allows that per handler
    # (.NET Framework 4.7.1 on, and .NET).
    Microsoft.PowerShell.Utility\Add-Type -AssemblyName System.Net.Http
    $handler = Microsoft.PowerShell.Utility\New-Object System.Net.Http.HttpClientHandler
    $handler.AllowAutoRedirect = $FollowRedirects
    $choice = Get-SetupProxyChoice
    if ($null -eq $choice -or $choice.Source -eq 'system') {
        if ($null -ne $handler.PSObject.Properties['DefaultProxyCredentials']) {
            $handler.DefaultProxyCredentials = [System.Net.CredentialCache]::DefaultCredentials
        }
    } elseif ($null -eq $choice.Url) {
        $handler.UseProxy = $false
    } else {
        $handler.Proxy = New-SetupWebProxy $choice.Url $choice.Bypass
    }
    return Microsoft.PowerShell.Utility\New-Object System.Net.Http.HttpClient -ArgumentList $handler
}

function Get-SetupServerUrl($Request, [string] $Action) {
    # The server this run talks to: the profile's for an install, the receipt's otherwise;
    # nothing when there is neither.
    if ($Action -ceq 'install') {
        $installerProfile = $Request.PSObject.Properties['profile']
        if ($null -ne $installerProfile -and $null -ne $installerProfile.Value.PSObject.Properties['agent_url']) {
            return [string] $installerProfile.Value.agent_url
        }
        return $null
    }
    $state = Read-State
    if ($null -ne $state -and $null -ne $state.PSObject.Properties['agent_url']) {
        return [string] $state.agent_url
    }
    return $null
}

function Write-ServerProxyLine([string] $ServerUrl) {
    # Which way the run reaches its server and why. The system's own choice of a direct
    # connection, the plain case, goes without a word.
    $choice = Get-SetupProxyChoice
    $from = @{ option = 'given with --proxy'; saved = 'saved by the install'; machine = 'the machine''s WinHTTP proxy'; system = 'the machine''s automatic proxy configuration' }
    if ($choice.Source -eq 'option' -and $null -eq $choice.Url) {
        Write-Log 'Connecting directly (--proxy none).'
        return
    }
    if ([string]::IsNullOrEmpty($ServerUrl)) {
        if ($null -ne $choice.Url) {
            Write-Log ('Connecting through the proxy {0} ({1}).' -f $choice.Url, $from[$choice.Source])
        }
        return
    }
    $proxy = Get-DestinationProxy $ServerUrl
    $hostName = Get-ConnectionHostName $ServerUrl
    if ($null -ne $proxy) {
        Write-Log ('Connecting through the proxy {0} ({1}).' -f $proxy, $from[$choice.Source])
    } elseif ($choice.Source -eq 'machine') {
        Write-Log ('Connecting directly to {0}: the machine''s WinHTTP proxy bypasses it.' -f $hostName)
    } elseif ($null -ne $choice.Url) {
        Write-Log ('Connecting directly to {0}, an address of this machine.' -f $hostName)
    }
}

function Use-SetupProxy($Run, $Request, [string] $Action) {
    # Settles the run's proxy, says which way the server is reached, and for an install keeps
    # what --proxy gave for the runs that have no --proxy: the activation task and the removal.
    $resolved = Resolve-SetupProxy $Request
    if ($Action -ceq 'install' -and $resolved.Source -eq 'option') {
        Save-Proxy $resolved.Url
    }
    $Run.Proxy = $resolved
    $Run.ServerUrl = Get-SetupServerUrl $Request $Action
    Write-ServerProxyLine $Run.ServerUrl
}

function Get-AgentProxy {
    # What the agents' own settings get: Change 'Set' with Url and NoProxy for the way to their
    # server; Change 'Remove' after --proxy none, which takes a proxy away; nothing when no proxy
    # is known for the server, which leaves what is there (an administrator may have set one by
    # hand). With the system's automatic configuration, the proxy it gives for the server's
    # address now.
    $choice = Get-SetupProxyChoice
    if ($null -eq $choice) {
        return $null
    }
    if ($choice.Source -eq 'option' -and $null -eq $choice.Url) {
        return [pscustomobject] @{ Change = 'Remove'; Url = $null; NoProxy = $null }
    }
    $url = $choice.Url
    if ($choice.Source -eq 'system') {
        $url = $null
        if (-not [string]::IsNullOrEmpty($script:run.ServerUrl)) {
            $url = Get-SystemProxyFor $script:run.ServerUrl
        }
    }
    if ($null -eq $url) {
        return $null
    }
    return [pscustomobject] @{ Change = 'Set'; Url = $url; NoProxy = ConvertTo-NoProxyList $choice.Bypass }
}

function Get-ProxyEnvironment([string[]] $Current, $Proxy) {
    # An agent's service environment for Get-AgentProxy's answer: with a proxy, lines of other
    # names stay in their order, then the proxy in the variables that Telegraf, Vector and Alloy
    # read, with what goes directly in NO_PROXY; a removal takes those variables away; nothing
    # leaves them be.
    $lines = Microsoft.PowerShell.Utility\New-Object 'System.Collections.Generic.List[string]'
    foreach ($line in $Current) {
        if (-not [string]::IsNullOrEmpty($line) -and ($null -eq $Proxy -or $line -notmatch '^(HTTPS_PROXY|HTTP_PROXY|NO_PROXY)=')) {
            $lines.Add($line)
        }
    }
    if ($null -ne $Proxy -and $Proxy.Change -eq 'Set') {
        $lines.Add('HTTPS_PROXY=' + $Proxy.Url)
        $lines.Add('HTTP_PROXY=' + $Proxy.Url)
        $lines.Add('NO_PROXY=' + $Proxy.NoProxy)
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
    $proxy = Get-AgentProxy
    try {
        foreach ($name in $names) {
            [System.Environment]::SetEnvironmentVariable($name, [System.Management.Automation.Language.NullString]::Value, 'Process')
        }
        if ($null -ne $proxy -and $proxy.Change -eq 'Set') {
            [System.Environment]::SetEnvironmentVariable('HTTPS_PROXY', $proxy.Url, 'Process')
            [System.Environment]::SetEnvironmentVariable('HTTP_PROXY', $proxy.Url, 'Process')
            [System.Environment]::SetEnvironmentVariable('NO_PROXY', $proxy.NoProxy, 'Process')
        }
        & $Command
    } finally {
        foreach ($name in $names) {
            [System.Environment]::SetEnvironmentVariable($name, [System.Management.Automation.Language.NullString]::Value, 'Process')
        }
    }
}
