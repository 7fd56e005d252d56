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

function Install-AgentRunner($Run, $InstallerProfile) {
    # The bootstrapper carries the runner and writes it out on request (quiet, as for the
    # removal copy). The token reaches the runner through its environment, for the install
    # command only.
    $runner = Microsoft.PowerShell.Management\Join-Path $Run.ProgramDir $Run.Kind.Executable
    Invoke-Checked $env:VELLUMCREST_SETUP_EXE @($Run.Callbacks.ExtractRunnerOption, $runner, $Run.Callbacks.QuietOption)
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

function Get-DelegatedVersion($Run) {
    # The version the removal entry shows: the catalog's for Elastic Agent, ours for our agent.
    if ($Run.Kind.Carried) {
        return $Run.SetupVersion
    }
    return (Get-PayloadEntry $Run.Agent (Get-PayloadArchitecture $Run.Agent)).Version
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

function Install-ElasticAgent($Run, $InstallerProfile) {
    $agentPath = Get-Payload $Run.Agent
    Save-DelegatedReceipt $InstallerProfile
    Invoke-Checked $agentPath (Get-ElasticInstallArguments $InstallerProfile)
}

function Get-DelegatedDriver {
    return [pscustomobject] @{
        Ownership = [pscustomobject] @{
            ComparesMode = $false
            ReceiptElsewhere = 'This agent is already installed for another server.'
            ServiceUnowned = 'An existing agent service must be migrated before this installer can manage it.'
            Check = $null
        }
        Prepare = { param($Run, $Install) Initialize-DelegatedInstall $Run $Install }
        Install = { param($Run, $Install) Install-Delegated $Run $Install }
        Restore = $null
        Complete = { param($Run, $Install) Write-Log 'Installed. Confirm enrollment and health in Fleet > Agents.' }
        Remove = { param($Run, $Purge) Remove-Delegated $Run $Purge }
    }
}

function Initialize-DelegatedInstall($Run, $Install) {
    # With its receipt and its service the agent is installed, and upgrades through its own
    # management path: the install ends here.
    if ($null -eq $Install.State -or $null -eq (Get-AgentService $Run.ServiceName)) {
        return
    }
    Write-Log 'The agent is already installed. Keeping its identity; upgrades use its existing management path.'
    # A run that ended after the agent's installer, or a removal entry or setup.exe deleted
    # since, would otherwise leave the installation without its way out, or undetected, for
    # good. A whole entry stays as it is, with the version first installed.
    if (-not (Test-RemovalEntry)) {
        $version = Get-DelegatedVersion $Run
        $null = Install-RemovalEntry
        Set-RemovalEntryVersion $version
        Write-Log 'Restored the missing removal entry.'
    }
    $Install.Kept = $true
}

function Install-Delegated($Run, $Install) {
    # An entry that an earlier run left has lost its version by now, so that it does not pass
    # for an installation while the agent's own installer runs again.
    if ($Run.Kind.Carried) {
        Install-AgentRunner $Run $Install.Profile
    } else {
        Install-ElasticAgent $Run $Install.Profile
    }
    $Install.Version = Get-DelegatedVersion $Run
}

function Remove-Delegated($Run, [bool] $Purge) {
    if ($Run.Kind.Carried) {
        Remove-RunnerAgent $Run $Purge
    } else {
        Remove-ElasticAgent $Run
    }
}

function Remove-DelegatedAgent($Run, [string] $Executable, [string[]] $Arguments) {
    # The agent's own uninstall command removes what its installer made, and runs whenever its
    # executable is there. Without it the command cannot run, and insisting on it would fail
    # every removal for good: a service left behind goes through the service manager instead,
    # and with the service gone too nothing of the agent is left to remove.
    if ([System.IO.File]::Exists($Executable)) {
        Invoke-Checked $Executable $Arguments
    } elseif ($null -ne (Get-AgentService $Run.ServiceName)) {
        Write-Log ('{0} is gone, so the agent''s own uninstall command cannot run. Deleting the {1} service instead.' -f $Executable, $Run.ServiceName)
        Remove-KindService $Run
    } else {
        Write-Log ('Skipped the agent''s own uninstall command: {0} and the {1} service are already gone.' -f $Executable, $Run.ServiceName)
    }
}

function Remove-ElasticAgent($Run) {
    # Where Elastic's own installer puts the agent, below Program Files.
    $executable = Get-MachineFolder 'ProgramFiles'
    foreach ($segment in $Run.Kind.InstalledProgram.Split('/')) {
        $executable = Microsoft.PowerShell.Management\Join-Path $executable $segment
    }
    Remove-DelegatedAgent $Run $executable @('uninstall', '--force')
}

function Remove-RunnerAgent($Run, [bool] $Purge) {
    $arguments = @('uninstall')
    if ($Purge) {
        $arguments += '--purge'
    }
    Invoke-WithProxyEnvironment { Remove-DelegatedAgent $Run (Microsoft.PowerShell.Management\Join-Path $Run.ProgramDir $Run.Kind.Executable) $arguments }
}
