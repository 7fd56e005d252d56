# Checks of an enrollment answer that every enrolling kind shares. The answer comes from the
# network and its values end up in service commands, registry values and files, so only the
# shapes the server is known to issue pass.

function Test-AgentToken($Token, [string[]] $Prefixes) {
    # One of the prefixes (each ends with "_") in any letter case, then one or more of A-Z a-z 0-9 "_" "-".
    if ($Token -isnot [string] -or $Token -eq '') {
        return $false
    }
    # Letter case is spelled out rather than ignored: case-blind matching in .NET also takes
    # signs such as the Kelvin sign for a "k".
    $alternatives = ($Prefixes | Microsoft.PowerShell.Core\ForEach-Object {
        -join ($_.ToCharArray() | Microsoft.PowerShell.Core\ForEach-Object { '[{0}{1}]' -f [char]::ToLowerInvariant($_), [char]::ToUpperInvariant($_) })
    }) -join '|'
    return [regex]::IsMatch($Token, ('\A(?:{0})[A-Za-z0-9_-]+\z' -f $alternatives))
}

function Test-InstanceId($InstanceId) {
    # Not empty, and on one line: it becomes a line of the service environment, a multi-string
    # value in which a NUL would end the line early and start another.
    return $InstanceId -is [string] -and $InstanceId -ne '' -and $InstanceId.IndexOfAny([char[]] "`r`n`0") -lt 0
}

function Test-CollectorToken($Token) {
    # The server's Telegraf and Vector prefixes; either is accepted for either collector.
    return Test-AgentToken $Token (Get-KindTokenPrefixes 'collector')
}

function Test-AlloyToken($Token) {
    return Test-AgentToken $Token (Get-KindTokenPrefixes 'upstream-installer')
}
