function Invoke-SetupRequest($Request) {
    # Returns the exit code. Failures end in the same two lines, whatever raised them.
    Set-StrictMode -Version Latest
    $ErrorActionPreference = 'Stop'
    $ProgressPreference = 'SilentlyContinue'
    $script:Secrets = Microsoft.PowerShell.Utility\New-Object 'System.Collections.Generic.List[string]'
    Disable-SetupLog
    $script:runTemporaryFolder = $null
    $lock = $null
    $busy = $false
    try {
        [Console]::OutputEncoding = Microsoft.PowerShell.Utility\New-Object System.Text.UTF8Encoding -ArgumentList $false
        Set-SecureConnectionDefaults

        $agent = $Request.agent
        $kind = Get-AgentKind $agent
        if ($null -eq $kind) {
            throw 'Unknown agent kind.'
        }
        Initialize-SetupNames $agent $kind

        $action = $Request.action
        if ($action -isnot [string]) {
            $action = $null
        }
        # The watchdog runs beside any other run for the kind: no lock, no catalog, no banner.
        if ($action -ceq 'watch') {
            # Logged only where an install left the data directory; the watchdog only writes a
            # line when it acts, so a minute with nothing to do leaves the log alone.
            if (Test-SetupLogDirectory $script:dataDir) {
                Enable-SetupLog $script:dataDir 'watch'
            }
            $null = Watch-Service
            return 0
        }

        $script:payloads = Read-PayloadCatalog
        # The lock lives in the protected data root, so the root comes first; the kind's own
        # folders are touched only under the lock.
        Protect-Directory $script:dataRoot
        $lock = Wait-SetupLock (Microsoft.PowerShell.Management\Join-Path $script:dataRoot ('setup-{0}.lock' -f $agent))
        if ($null -eq $lock) {
            $busy = $true
            throw 'Another setup operation is already running for this agent.'
        }
        Protect-Directory $script:dataDir
        Enable-SetupLog $script:dataDir (Get-SetupLogAction $action)
        Enter-RunTemporaryFolder
        $null = [System.IO.Directory]::CreateDirectory($script:programDir)
        Write-Log ('{0} setup for Windows {1}.' -f $script:label, '__ARCH__')
        if (@('install', 'activate', 'uninstall') -ccontains $action) {
            Use-SetupProxy $Request $action
        }

        if ($action -ceq 'install') {
            Use-PayloadSources $Request
            $installerProfile = $Request.profile
            Add-Secret ([string] $installerProfile.enrollment_token)
            $null = & $kind.Install $installerProfile
        } elseif ($action -ceq 'activate') {
            $null = Activate (Read-State)
        } elseif ($action -ceq 'uninstall') {
            $null = Remove-Agent ([bool] $Request.purge)
        } else {
            throw 'Unknown setup operation.'
        }
        Write-Log 'Setup finished.'
        return 0
    } catch {
        Write-Log ('Setup failed: {0}' -f $_.Exception.Message)
        Write-Log 'Correct the problem and run the same installer again. Existing enrollment state is retained.'
        if ($busy) {
            # Windows Installer's "another installation is in progress": deployment tools retry
            # it later by default instead of recording a failure.
            return 1618
        }
        return 1
    } finally {
        Exit-RunTemporaryFolder
        Disable-SetupLog
        if ($null -ne $lock) {
            Exit-SetupLock $lock
        }
    }
}

exit (Invoke-SetupRequest $inputData)
