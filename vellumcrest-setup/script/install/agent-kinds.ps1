function Get-AgentKind($Key) {
    # Keys match exactly and case-sensitively; anything but a plain string matches nothing.
    if ($Key -isnot [string]) {
        return $null
    }
    switch -CaseSensitive -Exact ($Key) {
        'telegraf' { return @{ Label = 'Telegraf'; ServiceName = 'vellumcrest-telegraf'; Install = 'Install-Collector' } }
        'vector' { return @{ Label = 'Vector'; ServiceName = 'vector'; Install = 'Install-Collector' } }
        'elastic-agent' { return @{ Label = 'Elastic Agent'; ServiceName = 'Elastic Agent'; Install = 'Install-Delegated' } }
        'vellumcrest-agent' { return @{ Label = 'Vellumcrest Agent'; ServiceName = 'vellumcrest-agent'; Install = 'Install-Delegated' } }
        'alloy' { return @{ Label = 'Alloy'; ServiceName = 'Alloy'; Install = 'Install-Alloy' } }
    }
    return $null
}

function Initialize-SetupNames([string] $Agent, $Kind) {
    $script:agent = $Agent
    $script:label = $Kind.Label
    $script:serviceName = $Kind.ServiceName
    $script:taskName = 'Vellumcrest-{0}-activation' -f $Agent
    $script:watchdogName = 'Vellumcrest-{0}-watchdog' -f $Agent
    $script:dataRoot = Join-Path (Get-MachineFolder 'CommonApplicationData') 'Vellumcrest'
    $script:programDir = Join-Path (Join-Path (Get-MachineFolder 'ProgramFiles') 'Vellumcrest') $Agent
    $script:dataDir = Join-Path $script:dataRoot $Agent
    $script:statePath = Join-Path $script:dataDir 'installation.json'
    # The bootstrapper's own version, recorded for the agent it carries itself.
    $script:setupVersion = '__VERSION__'
}
