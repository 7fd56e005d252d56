function Invoke-SetupAction($Request, $Run) {
    # Runs the request's action; fails by raising the error that ends the run. $Run learns the
    # action once the kind is known, which is when the run's outcome can be recorded.
    $agent = $Request.agent
    $kind = Get-AgentKind $agent
    if ($null -eq $kind) {
        throw 'Unknown agent kind.'
    }
    Initialize-SetupNames $agent $kind

    $action = $Request.action
    if ($action -isnot [string]) {
        $action = ''
    }
    $Run.Action = $action
    # The watchdog runs beside any other run for the kind: no lock, no catalog, no banner.
    if ($action -ceq 'watch') {
        # Logged only where an install left the data directory; the watchdog only writes a
        # line when it acts, so a minute with nothing to do leaves the log alone.
        if (Test-SetupLogDirectory $script:dataDir) {
            Enable-SetupLog $script:dataDir 'watch'
        }
        $null = Watch-Service
        return
    }

    $script:payloads = Read-PayloadCatalog
    # The lock lives in the protected data root, so the root comes first; the kind's own
    # folders are touched only under the lock.
    Protect-Directory $script:dataRoot
    $script:setupLock = Wait-SetupLock (Microsoft.PowerShell.Management\Join-Path $script:dataRoot ('setup-{0}.lock' -f $agent))
    if ($null -eq $script:setupLock) {
        throw (New-SetupFailure 'Busy' 'Another setup operation is already running for this agent.')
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
        $activated = Activate (Read-State)
        if ($activated -is [bool] -and -not $activated) {
            $Run.Class = 'Waiting'
        }
    } elseif ($action -ceq 'uninstall') {
        $null = Remove-Agent ([bool] $Request.purge)
    } else {
        throw 'Unknown setup operation.'
    }
    Write-Log 'Setup finished.'
}

function Invoke-SetupRequest($Request) {
    # Returns the exit code: 0, or the class of the failure. Failures end in the same two lines,
    # whatever raised them, and every run of a known kind records its outcome. (A PowerShell held
    # to the constrained language never gets here: the bootstrap command ends it first.)
    Set-StrictMode -Version Latest
    $ErrorActionPreference = 'Stop'
    $ProgressPreference = 'SilentlyContinue'
    $script:Secrets = Microsoft.PowerShell.Utility\New-Object 'System.Collections.Generic.List[string]'
    Disable-SetupLog
    $script:runTemporaryFolder = $null
    $script:setupLock = $null
    $script:setupServerUrl = $null
    $run = [pscustomobject] @{ Action = $null; Class = 'Success'; Failure = '' }
    try {
        [Console]::OutputEncoding = Microsoft.PowerShell.Utility\New-Object System.Text.UTF8Encoding -ArgumentList $false
        Set-SecureConnectionDefaults
        Invoke-SetupAction $Request $run
    } catch {
        $run.Class = (Get-FailureClass $_.Exception).Class
        $run.Failure = 'Setup failed: {0}' -f $_.Exception.Message
        Write-Log $run.Failure
        Write-Log 'Correct the problem and run the same installer again. Existing enrollment state is retained.'
    } finally {
        Exit-RunTemporaryFolder
        if ($null -ne $run.Action) {
            Save-RunOutcome $run.Action $run.Class $run.Failure
        }
        Disable-SetupLog
        if ($null -ne $script:setupLock) {
            Exit-SetupLock $script:setupLock
        }
    }
    return (Get-OutcomeClassTable)[$run.Class].ExitCode
}

exit (Invoke-SetupRequest $inputData)
