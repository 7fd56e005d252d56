function Read-State {
    if (-not (Microsoft.PowerShell.Management\Test-Path -LiteralPath $script:run.StatePath)) {
        return $null
    }
    $state = ConvertFrom-JsonText ([System.IO.File]::ReadAllText($script:run.StatePath))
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
    Write-Private $script:run.StatePath (Microsoft.PowerShell.Utility\ConvertTo-Json -InputObject $Record -Depth 8 -Compress)
}

function Read-SavedSetting([string] $Path, [string] $Member, [scriptblock] $IsValid, [string] $Malformed) {
    # A setting an earlier install saved beside the receipt (its command line is not repeated by
    # the runs that follow), or nothing; one that does not pass IsValid fails with Malformed.
    if (-not [System.IO.File]::Exists($Path)) {
        return $null
    }
    $saved = ConvertFrom-JsonText ([System.IO.File]::ReadAllText($Path))
    if ($saved -isnot [System.Management.Automation.PSCustomObject] -or $null -eq $saved.PSObject.Properties[$Member] -or -not (& $IsValid $saved.$Member)) {
        throw $Malformed
    }
    return $saved.$Member
}

function Save-Setting([string] $Path, [string] $Member, $Value) {
    # Beside the receipt, in the protected data directory; nothing saved is no file at all.
    if ($null -eq $Value) {
        if ([System.IO.File]::Exists($Path)) {
            [System.IO.File]::Delete($Path)
        }
        return
    }
    Write-Private $Path (Microsoft.PowerShell.Utility\ConvertTo-Json -InputObject ([ordered] @{ $Member = $Value }) -Compress)
}
