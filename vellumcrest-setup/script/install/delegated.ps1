# Elastic Agent and our own agent own their service, identity, upgrades and removal: the script
# keeps the receipt, hands the listener URL and the enrollment token to the agent's own install
# command, then keeps the removal entry. The command line is never logged, since Elastic's
# carries the token.

function Save-DelegatedReceipt($InstallerProfile) {
    # Saved before the agent's own install command runs: a run that ends anywhere inside it
    # leaves what that command made owned, so that the next install repairs it and a removal
    # finds it.
    Save-State ([ordered] @{ agent_url = $InstallerProfile.agent_url; mode = 'enroll' })
}

function Install-AgentRunner($InstallerProfile) {
    # The bootstrapper carries the runner and writes it out on request (quiet, as for the
    # removal copy). The token reaches the runner through its environment, for the install
    # command only.
    $runner = Join-Path $script:run.ProgramDir $script:run.Kind.Executable
    Invoke-Checked $env:VELLUMCREST_SETUP_EXE @('--extract-runner', $runner, '--quiet')
    Save-DelegatedReceipt $InstallerProfile
    try {
        [System.Environment]::SetEnvironmentVariable('VELLUMCREST_ENROLLMENT_TOKEN', [string] $InstallerProfile.enrollment_token, 'Process')
        Invoke-WithProxyEnvironment { Invoke-Checked $runner @('install', '--server-url', $InstallerProfile.agent_url) }
    } finally {
        # A true null removes the variable; a plain $null would arrive as an empty text, which
        # PowerShell 7 keeps as an empty variable.
        [System.Environment]::SetEnvironmentVariable('VELLUMCREST_ENROLLMENT_TOKEN', [System.Management.Automation.Language.NullString]::Value, 'Process')
    }
}

function Get-DelegatedVersion {
    # The version the removal entry shows: the catalog's for Elastic Agent, ours for our agent.
    if ($script:run.Kind.Carried) {
        return $script:run.SetupVersion
    }
    return (Get-PayloadEntry $script:run.Agent (Get-PayloadArchitecture $script:run.Agent)).Version
}

function Get-ElasticInstallArguments($InstallerProfile) {
    # Elastic's command line requires the token as an argument. Plain HTTP, which the profile
    # allows on loopback addresses only, needs its consent as the last argument.
    $url = [string] $InstallerProfile.agent_url
    $arguments = @('install', '--non-interactive', '--url', $url, '--enrollment-token', [string] $InstallerProfile.enrollment_token)
    # Its option takes one proxy for everything: given only where the server is reached through
    # one.
    $proxy = Get-AgentProxy
    if ($null -ne $proxy -and $proxy.Change -eq 'Set' -and $null -ne (Get-DestinationProxy $url)) {
        $arguments += @('--proxy-url', $proxy.Url)
    }
    if ($url.StartsWith('http://', [System.StringComparison]::Ordinal)) {
        $arguments += '--insecure'
    }
    return , $arguments
}

function Install-ElasticAgent($InstallerProfile) {
    $agentPath = Get-Payload $script:run.Agent
    Save-DelegatedReceipt $InstallerProfile
    Invoke-Checked $agentPath (Get-ElasticInstallArguments $InstallerProfile)
}

function Install-Delegated($InstallerProfile) {
    $state = Read-State
    if ($null -ne $state -and -not [string]::Equals([string] $state.agent_url, [string] $InstallerProfile.agent_url, [System.StringComparison]::OrdinalIgnoreCase)) {
        throw (New-SetupFailure 'BelongsElsewhere' 'This agent is already installed for another server.')
    }
    $serviceExists = $null -ne (Get-AgentService $script:run.ServiceName)
    if ($serviceExists -and $null -ne $state) {
        Write-Log 'The agent is already installed. Keeping its identity; upgrades use its existing management path.'
        # A run that ended after the agent's installer, or a removal entry or setup.exe deleted
        # since, would otherwise leave the installation without its way out, or undetected, for
        # good. A whole entry stays as it is, with the version first installed.
        if (-not (Test-RemovalEntry)) {
            $version = Get-DelegatedVersion
            $null = Install-RemovalEntry
            Set-RemovalEntryVersion $version
            Write-Log 'Restored the missing removal entry.'
        }
        return
    }
    if ($serviceExists) {
        throw (New-SetupFailure 'BelongsElsewhere' 'An existing agent service must be migrated before this installer can manage it.')
    }

    # An entry that an earlier run left must not pass for an installation while the agent's
    # own installer runs again.
    Clear-RemovalEntryVersion
    if ($script:run.Kind.Carried) {
        Install-AgentRunner $InstallerProfile
    } else {
        Install-ElasticAgent $InstallerProfile
    }
    $version = Get-DelegatedVersion
    $null = Install-RemovalEntry
    Write-Log 'Installed. Confirm enrollment and health in Fleet > Agents.'
    Set-RemovalEntryVersion $version
}
