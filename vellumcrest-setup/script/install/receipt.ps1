function Read-State {
    if (-not (Microsoft.PowerShell.Management\Test-Path -LiteralPath $script:statePath)) {
        return $null
    }
    $state = ConvertFrom-JsonText ([System.IO.File]::ReadAllText($script:statePath))
    # An empty or non-object receipt must not pass for a missing one: it would hide an
    # installation that this installer owns.
    if ($state -isnot [System.Management.Automation.PSCustomObject]) {
        throw 'The installation receipt is malformed.'
    }
    $token = $state.PSObject.Properties['token']
    if ($null -ne $token) {
        Add-Secret ([string] $token.Value)
    }
    return $state
}

function Save-State($Record) {
    Write-Private $script:statePath (Microsoft.PowerShell.Utility\ConvertTo-Json -InputObject $Record -Depth 8 -Compress)
}
