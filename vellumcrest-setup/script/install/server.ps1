function Get-ServerBase([string] $AgentUrl) {
    return $AgentUrl.TrimEnd('/')
}

function Get-AnswerLimit {
    # The most of a server's answer that the script takes in: an enrollment answer or a problem
    # description is a few kilobytes. A larger one fails the step before anything in it is used.
    return 1048576
}

function Get-AnswerTooLargeMessage {
    return 'The server''s answer is larger than the 1 MiB that setup accepts; nothing of it was used.'
}

function ConvertFrom-AnswerBytes([byte[]] $Bytes) {
    # JSON travels as UTF-8; decoding the raw bytes keeps non-ASCII text intact whatever charset
    # the answer declares.
    return [System.Text.Encoding]::UTF8.GetString($Bytes).TrimStart([char] 0xFEFF)
}

function Read-BoundedAnswer($Content, [DateTime] $Deadline, [System.IDisposable[]] $Connection, $TimedOut) {
    # The body, read from the network no further than one byte past the limit: enough to tell
    # that the answer is too large, whatever a hostile or broken server goes on sending. A
    # declared length past the limit is refused before anything is read.
    if ($null -eq $Content) {
        return , ([byte[]] @())
    }
    $declared = $Content.Headers.ContentLength
    if ($null -ne $declared -and $declared -gt (Get-AnswerLimit)) {
        throw (Get-AnswerTooLargeMessage)
    }
    $body = Wait-TaskWithin $Content.ReadAsStreamAsync() ($Deadline - [DateTime]::UtcNow) $Connection $TimedOut
    try {
        $buffer = Microsoft.PowerShell.Utility\New-Object System.IO.MemoryStream
        $chunk = Microsoft.PowerShell.Utility\New-Object byte[] 65536
        while ($true) {
            $room = (Get-AnswerLimit) + 1 - $buffer.Length
            if ($room -le 0) {
                throw (Get-AnswerTooLargeMessage)
            }
            $count = Wait-TaskWithin $body.ReadAsync($chunk, 0, [int] [System.Math]::Min($chunk.Length, $room)) ($Deadline - [DateTime]::UtcNow) $Connection $TimedOut
            if ($count -eq 0) {
                return , $buffer.ToArray()
            }
            $buffer.Write($chunk, 0, $count)
        }
    } finally {
        $body.Dispose()
    }
}

function New-ServerRequest([string] $Method, [string] $Url, [string] $Token) {
    Microsoft.PowerShell.Utility\Add-Type -AssemblyName System.Net.Http
    $request = Microsoft.PowerShell.Utility\New-Object System.Net.Http.HttpRequestMessage -ArgumentList (Microsoft.PowerShell.Utility\New-Object System.Net.Http.HttpMethod -ArgumentList $Method), $Url
    $null = $request.Headers.TryAddWithoutValidation('Authorization', 'Bearer ' + $Token)
    # A body goes at once, without "Expect: 100-continue": some proxies answer that with 417.
    # Said per request too, as .NET Framework's HttpClient may otherwise ask for the go-ahead.
    $request.Headers.ExpectContinue = $false
    return $request
}

function Invoke-ServerRequest($Request, [int] $TimeoutSeconds, [string] $BodyOf) {
    # Sends the request (and disposes it) and returns the answer's status, with the body of a
    # success or of an error answer as BodyOf says. The whole answer, body included, must come
    # within the time-out. No endpoint of the server redirects: a redirect is not followed (it
    # would carry the credential elsewhere) and fails the request. A 407 is a proxy's answer,
    # never the server's: a proxy answers in the server's place for a plain http:// target. On
    # .NET Framework HttpClient rides on HttpWebRequest, so ServicePointManager's protocols
    # apply to it.
    $url = [string] $Request.RequestUri
    $hostName = Get-ConnectionHostName $url
    $timedOut = New-NetworkFailure 'TimedOut' (Format-NetworkFailure 'TimedOut' $hostName $null 0 ('{0} seconds' -f $TimeoutSeconds)) $null
    $deadline = [DateTime]::UtcNow.AddSeconds($TimeoutSeconds)
    $client = New-SetupHttpClient $false
    $response = $null
    try {
        # The deadline above is the one time-out, headers and body alike.
        $client.Timeout = [System.Threading.Timeout]::InfiniteTimeSpan
        $response = Wait-TaskWithin $client.SendAsync($Request, [System.Net.Http.HttpCompletionOption]::ResponseHeadersRead) ($deadline - [DateTime]::UtcNow) @($client) $timedOut
        $status = [int] $response.StatusCode
        if ($status -eq 407) {
            throw (New-NetworkFailure 'ProxyRefused' (Format-ProxyRefusal (Get-DestinationProxy $url) $hostName 407) $null)
        }
        if ($status -ge 300 -and $status -lt 400) {
            throw (New-NetworkFailure 'Redirected' ('{0} answered with a redirect (HTTP {1}), which setup does not follow. Check the server address in the installer.' -f $hostName, $status) $null)
        }
        $body = $null
        if ($response.IsSuccessStatusCode -eq ($BodyOf -ceq 'success')) {
            $body = ConvertFrom-AnswerBytes (Read-BoundedAnswer $response.Content $deadline @($client, $response) $timedOut)
        }
        return [pscustomobject] @{ Status = $status; Reason = $response.ReasonPhrase; Success = $response.IsSuccessStatusCode; Body = $body }
    } finally {
        if ($null -ne $response) {
            $response.Dispose()
        }
        $client.Dispose()
        $Request.Dispose()
    }
}

function Invoke-Enrollment($InstallerProfile, [string] $VersionField, [string] $Version) {
    # Spends one use of the enrollment token. A refused request fails with its status; the answer
    # is returned as parsed JSON for the caller to validate.
    $body = [ordered] @{
        hostname = [System.Net.Dns]::GetHostName()
        os = 'windows'
        arch = '__TRIPLE_ARCH__'
    }
    $body[$VersionField] = $Version
    $uri = '{0}/agent/v1/{1}/enroll' -f (Get-ServerBase $InstallerProfile.agent_url), $script:run.Agent
    $content = [System.Text.Encoding]::UTF8.GetBytes((Microsoft.PowerShell.Utility\ConvertTo-Json -InputObject $body -Compress))
    try {
        $request = New-ServerRequest 'POST' $uri $InstallerProfile.enrollment_token
        $null = $request.Headers.TryAddWithoutValidation('Accept', 'application/json')
        $request.Content = Microsoft.PowerShell.Utility\New-Object System.Net.Http.ByteArrayContent -ArgumentList (, $content)
        $request.Content.Headers.ContentType = Microsoft.PowerShell.Utility\New-Object System.Net.Http.Headers.MediaTypeHeaderValue -ArgumentList 'application/json'
        $answer = Invoke-ServerRequest $request 60 'success'
    } catch {
        throw (ConvertTo-NetworkFailure $_ $uri '60 seconds')
    }
    if (-not $answer.Success) {
        throw (New-SetupFailure (Get-EnrollmentStatusCause $answer.Status) ('Response status code does not indicate success: {0} ({1}).' -f $answer.Status, $answer.Reason))
    }
    return ConvertFrom-JsonText $answer.Body
}

function Get-EnrollmentStatusCause([int] $Status) {
    # The enrollment endpoint refuses an unknown, expired or revoked enrollment token: this
    # installer will never enroll again, and a new one is needed.
    if ($Status -eq 401 -or $Status -eq 403) {
        return 'ProfileRefused'
    }
    return Get-ServerStatusCause $Status
}

function Invoke-ConfigProbe([string] $Url, [string] $Token, [string] $UserAgent, [int] $TimeoutSeconds = 20) {
    # Status 200 when the configuration is ready; otherwise the status of an error answer with
    # its body, or 0 when there was no error answer (a success other than 200 or a time-out
    # included). The configuration itself is not read. An error answer too large to take fails.
    try {
        $request = New-ServerRequest 'GET' $Url $Token
        $null = $request.Headers.TryAddWithoutValidation('User-Agent', $UserAgent)
        $answer = Invoke-ServerRequest $request $TimeoutSeconds 'error'
    } catch {
        if ($_.Exception.Message -ceq (Get-AnswerTooLargeMessage)) {
            throw
        }
        # No answer: the caller waits for the next minute, and the line says why.
        $failure = ConvertTo-NetworkFailure $_ $Url ('{0} seconds' -f $TimeoutSeconds)
        if ($failure.Data['VellumcrestCause'] -is [string]) {
            Write-Log $failure.Message
        }
        return [pscustomobject] @{ Status = 0; Body = $null }
    }
    if ($answer.Success) {
        $status = 0
        if ($answer.Status -eq 200) {
            $status = 200
        }
        return [pscustomobject] @{ Status = $status; Body = $null }
    }
    return [pscustomobject] @{ Status = $answer.Status; Body = $answer.Body }
}
