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

function Read-BoundedBytes([System.IO.Stream] $Stream) {
    # At most one byte past the limit is read: enough to tell that the answer is too large.
    $buffer = Microsoft.PowerShell.Utility\New-Object System.IO.MemoryStream
    $chunk = Microsoft.PowerShell.Utility\New-Object byte[] 65536
    while ($true) {
        $room = (Get-AnswerLimit) + 1 - $buffer.Length
        if ($room -le 0) {
            throw (Get-AnswerTooLargeMessage)
        }
        $count = $Stream.Read($chunk, 0, [int] [System.Math]::Min($chunk.Length, $room))
        if ($count -eq 0) {
            return , $buffer.ToArray()
        }
        $buffer.Write($chunk, 0, $count)
    }
}

function ConvertFrom-AnswerBytes([byte[]] $Bytes) {
    # JSON travels as UTF-8; decoding the raw bytes keeps non-ASCII text intact whatever charset
    # the answer declares.
    return [System.Text.Encoding]::UTF8.GetString($Bytes).TrimStart([char] 0xFEFF)
}

function Get-ResponseText($Response) {
    # The web client has the answer in memory by now; its length is checked before any of it is
    # decoded.
    $stream = $Response.RawContentStream
    $stream.Position = 0
    return ConvertFrom-AnswerBytes (Read-BoundedBytes $stream)
}

function Read-ErrorResponseBody($Response) {
    # The body of an error answer, or nothing when it cannot be read; one over the limit fails.
    try {
        if ($Response -is [System.Net.WebResponse]) {
            # Windows PowerShell: the HttpWebResponse of a WebException, read from the network
            # no further than the limit.
            $stream = $Response.GetResponseStream()
            try {
                if ($stream.CanSeek) {
                    $stream.Position = 0
                }
                return ConvertFrom-AnswerBytes (Read-BoundedBytes $stream)
            } finally {
                $stream.Dispose()
            }
        }
        # PowerShell 7: the HttpResponseMessage of an HttpResponseException.
        $stream = $Response.Content.ReadAsStreamAsync().GetAwaiter().GetResult()
        try {
            return ConvertFrom-AnswerBytes (Read-BoundedBytes $stream)
        } finally {
            $stream.Dispose()
        }
    } catch {
        if ($_.Exception.Message -ceq (Get-AnswerTooLargeMessage)) {
            throw
        }
        return $null
    }
}

function Get-WebErrorAnswer($ErrorRecord) {
    # The status and body of an error answer; status 0 and no body when no answer came (a
    # time-out, a refused connection, a name that does not resolve).
    $status = 0
    $body = $null
    $exception = $ErrorRecord.Exception
    while ($null -ne $exception) {
        $responseProperty = $exception.PSObject.Properties['Response']
        if ($null -ne $responseProperty -and $null -ne $responseProperty.Value) {
            $status = [int] $responseProperty.Value.StatusCode
            $body = Read-ErrorResponseBody $responseProperty.Value
            break
        }
        $exception = $exception.InnerException
    }
    if ($status -ne 0 -and [string]::IsNullOrEmpty($body) -and $null -ne $ErrorRecord.ErrorDetails) {
        # PowerShell 7 has usually read the body already and keeps it with the error record.
        $body = $ErrorRecord.ErrorDetails.Message
        if ($null -ne $body -and [System.Text.Encoding]::UTF8.GetByteCount($body) -gt (Get-AnswerLimit)) {
            throw (Get-AnswerTooLargeMessage)
        }
    }
    return [pscustomobject] @{ Status = $status; Body = $body }
}

function Invoke-Enrollment($InstallerProfile, [string] $VersionField, [string] $Version) {
    # Spends one use of the enrollment token. A refused request fails with the web client's
    # message; the answer is returned as parsed JSON for the caller to validate.
    $body = [ordered] @{
        hostname = [System.Net.Dns]::GetHostName()
        os = 'windows'
        arch = '__TRIPLE_ARCH__'
    }
    $body[$VersionField] = $Version
    $uri = '{0}/agent/v1/{1}/enroll' -f (Get-ServerBase $InstallerProfile.agent_url), $script:agent
    $headers = @{
        Authorization = 'Bearer ' + $InstallerProfile.enrollment_token
        Accept = 'application/json'
    }
    $content = [System.Text.Encoding]::UTF8.GetBytes((Microsoft.PowerShell.Utility\ConvertTo-Json -InputObject $body -Compress))
    try {
        $response = Microsoft.PowerShell.Utility\Invoke-WebRequest -Uri $uri -Method Post -Headers $headers -ContentType 'application/json' -Body $content -TimeoutSec 60 -UseBasicParsing
    } catch {
        Write-SecureConnectionAdvice $_ $uri
        throw
    }
    return ConvertFrom-JsonText (Get-ResponseText $response)
}

function Invoke-ConfigProbe([string] $Url, [string] $Token, [string] $UserAgent, [int] $TimeoutSeconds = 20) {
    # Status 200 when the configuration is ready; otherwise the status of an error answer with
    # its body, or 0 when there was no error answer (a success other than 200 or a time-out
    # included).
    $headers = @{ Authorization = 'Bearer ' + $Token }
    try {
        $response = Microsoft.PowerShell.Utility\Invoke-WebRequest -Uri $Url -Method Get -Headers $headers -UserAgent $UserAgent -TimeoutSec $TimeoutSeconds -UseBasicParsing
    } catch {
        # A refused certificate is no answer: the caller waits for the next minute.
        Write-SecureConnectionAdvice $_ $Url
        return Get-WebErrorAnswer $_
    }
    $status = 0
    if ([int] $response.StatusCode -eq 200) {
        $status = 200
    }
    return [pscustomobject] @{ Status = $status; Body = $null }
}
