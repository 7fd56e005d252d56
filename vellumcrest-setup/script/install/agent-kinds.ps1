function Get-AgentKind($Key) {
    # Keys match exactly and case-sensitively; anything but a plain string matches nothing.
    if ($Key -isnot [string]) {
        return $null
    }
    # The table is written from the bootstrapper's own when the executable is built; every fact
    # about a kind is read from its row, never from a comparison with its key.
    foreach ($kind in (Get-AgentKindTable)) {
        if ($kind.Key -ceq $Key) {
            return $kind
        }
    }
    return $null
}

function Get-AgentKindTable {
    return ConvertFrom-JsonText '__AGENT_KINDS__'
}

function Get-KindTokenPrefixes([string] $Install) {
    # The credential prefixes of every kind that the operation installs. A loop, not a pipeline:
    # Windows PowerShell passes a parsed JSON array down a pipeline as one object.
    $prefixes = [System.Collections.Generic.List[string]]::new()
    foreach ($kind in (Get-AgentKindTable)) {
        if ($kind.Install -ceq $Install -and $kind.TokenPrefix -ne '') {
            $prefixes.Add($kind.TokenPrefix)
        }
    }
    return , $prefixes.ToArray()
}
