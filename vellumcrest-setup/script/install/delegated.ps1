# Elastic Agent and our own agent own their service, identity, upgrades and removal: the script
# hands the listener URL and the enrollment token to the agent's own install command, then
# keeps the receipt and the removal entry. The command line is never logged, since Elastic's
# carries the token.

function Install-AgentRunner($InstallerProfile) {
    # The bootstrapper carries the runner and writes it out on request. The token reaches the
    # runner through its environment, for the install command only.
    $runner = Join-Path $script:programDir 'vellumcrest-agent.exe'
    Invoke-Checked $env:VELLUMCREST_SETUP_EXE @('--extract-runner', $runner)
    try {
        [System.Environment]::SetEnvironmentVariable('VELLUMCREST_ENROLLMENT_TOKEN', [string] $InstallerProfile.enrollment_token, 'Process')
        Invoke-Checked $runner @('install', '--server-url', $InstallerProfile.agent_url)
    } finally {
        # A true null removes the variable; a plain $null would arrive as an empty text, which
        # PowerShell 7 keeps as an empty variable.
        [System.Environment]::SetEnvironmentVariable('VELLUMCREST_ENROLLMENT_TOKEN', [System.Management.Automation.Language.NullString]::Value, 'Process')
    }
    return $script:setupVersion
}

function Get-ElasticInstallArguments($InstallerProfile) {
    # Elastic's command line requires the token as an argument. Plain HTTP, which the profile
    # allows on loopback addresses only, needs its consent as the last argument.
    $url = [string] $InstallerProfile.agent_url
    $arguments = @('install', '--non-interactive', '--url', $url, '--enrollment-token', [string] $InstallerProfile.enrollment_token)
    if ($url.StartsWith('http://', [System.StringComparison]::Ordinal)) {
        $arguments += '--insecure'
    }
    return , $arguments
}

function Install-ElasticAgent($InstallerProfile) {
    $agentPath = Get-Payload 'elastic-agent'
    Invoke-Checked $agentPath (Get-ElasticInstallArguments $InstallerProfile)
    return (Get-PayloadEntry 'elastic-agent' (Get-PayloadArchitecture 'elastic-agent')).Version
}

function Install-Delegated($InstallerProfile) {
    $state = Read-State
    if ($null -ne $state -and -not [string]::Equals([string] $state.agent_url, [string] $InstallerProfile.agent_url, [System.StringComparison]::OrdinalIgnoreCase)) {
        throw 'This agent is already installed for another server.'
    }
    $serviceExists = $null -ne (Get-AgentService $script:serviceName)
    if ($serviceExists -and $null -ne $state) {
        Write-Log 'The agent is already installed. Keeping its identity; upgrades use its existing management path.'
        return
    }
    if ($serviceExists) {
        throw 'An existing agent service must be migrated before this installer can manage it.'
    }

    if ($script:agent -ceq 'vellumcrest-agent') {
        $version = Install-AgentRunner $InstallerProfile
    } else {
        $version = Install-ElasticAgent $InstallerProfile
    }
    Save-State ([ordered] @{ agent_url = $InstallerProfile.agent_url; mode = 'enroll' })
    $null = Install-RemovalEntry $version
    Write-Log 'Installed. Confirm enrollment and health in Fleet > Agents.'
}
