function Get-AgentKind($Key) {
    # Keys match exactly and case-sensitively; anything but a plain string matches nothing.
    if ($Key -isnot [string]) {
        return $null
    }
    # The table is the bootstrapper's own, set in when the executable is built; every fact about
    # a kind is read from its row, never from a comparison with its key.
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

function Get-KindTokenPrefixes([string] $Driver) {
    # The credential prefixes of every kind of the driver's family. A loop, not a pipeline:
    # Windows PowerShell passes a parsed JSON array down a pipeline as one object.
    $prefixes = [System.Collections.Generic.List[string]]::new()
    foreach ($kind in (Get-AgentKindTable)) {
        if ($kind.Driver -ceq $Driver -and $kind.TokenPrefix -ne '') {
            $prefixes.Add($kind.TokenPrefix)
        }
    }
    return , $prefixes.ToArray()
}

function Get-Callbacks {
    # How the script calls the bootstrapper back: the name of the removal program it writes and
    # the options it reads, from the table the bootstrapper's own are built from.
    return ConvertFrom-JsonText '__CALLBACKS__'
}
