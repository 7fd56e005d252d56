# The frame: it creates the run's state, runs the requested action and ends every run, whatever
# failed, through one failure path. The run's state lives in one object, created here and held in
# the one script variable $script:run, which the low-level helpers read (Write-Log's secrets, the
# setup log, the run's folders and proxy); no other part sets script state.

function New-SetupRun {
    # Everything a run learns and holds, empty until the run learns it. The kind's names are set
    # by Set-SetupRunKind once the request's agent is known.
    return [pscustomobject] @{
        Action = $null
        Class = 'Success'
        Failure = ''
        Agent = $null
        Kind = $null
        Label = $null
        ServiceName = $null
        TaskName = $null
        WatchdogName = $null
        DataRoot = $null
        DataDir = $null
        ProgramDir = $null
        StatePath = $null
        # The bootstrapper's own version, recorded for the agent it carries itself.
        SetupVersion = '__VERSION__'
        Callbacks = Get-Callbacks
        Payloads = $null
        Proxy = $null
        ServerUrl = $null
        InstallerFolder = $null
        PayloadSource = $null
        Lock = $null
        TemporaryFolder = $null
        SavedTemporaryFolders = $null
        Secrets = Microsoft.PowerShell.Utility\New-Object 'System.Collections.Generic.List[string]'
        LogPath = $null
        LogAction = $null
    }
}

function Set-SetupRunKind($Run, [string] $Agent, $Kind) {
    # The names and folders of the kind's installation.
    $dataRoot = Microsoft.PowerShell.Management\Join-Path (Get-MachineFolder 'CommonApplicationData') 'Vellumcrest'
    $Run.Agent = $Agent
    $Run.Kind = $Kind
    $Run.Label = $Kind.Label
    $Run.ServiceName = $Kind.ServiceName
    $Run.TaskName = 'Vellumcrest-{0}-activation' -f $Agent
    $Run.WatchdogName = 'Vellumcrest-{0}-watchdog' -f $Agent
    $Run.DataRoot = $dataRoot
    $Run.ProgramDir = Microsoft.PowerShell.Management\Join-Path (Microsoft.PowerShell.Management\Join-Path (Get-MachineFolder 'ProgramFiles') 'Vellumcrest') $Agent
    $Run.DataDir = Microsoft.PowerShell.Management\Join-Path $dataRoot $Agent
    $Run.StatePath = Microsoft.PowerShell.Management\Join-Path $Run.DataDir 'installation.json'
}

function Get-SetupActions {
    # The actions a request may name, matched exactly and case-sensitively. Locked: under the
    # kind's lock, behind its protected folders, with the banner, the run's proxy and the final
    # line; only the watchdog runs beside any other run of the kind.
    return @(
        [pscustomobject] @{ Name = 'install'; Locked = $true; Invoke = { param($Run, $Request) Invoke-InstallAction $Run $Request } }
        [pscustomobject] @{ Name = 'activate'; Locked = $true; Invoke = { param($Run, $Request) Invoke-ActivateAction $Run } }
        [pscustomobject] @{ Name = 'uninstall'; Locked = $true; Invoke = { param($Run, $Request) $null = Remove-Agent $Run ([bool] $Request.purge) } }
        [pscustomobject] @{ Name = 'watch'; Locked = $false; Invoke = { param($Run, $Request) Invoke-WatchAction $Run } }
    )
}

function Find-SetupAction($Name) {
    # The action's row, or nothing for any other name or value.
    foreach ($action in (Get-SetupActions)) {
        if ($Name -ceq $action.Name) {
            return $action
        }
    }
    return $null
}

function Invoke-InstallAction($Run, $Request) {
    Use-PayloadSources $Run $Request
    $installerProfile = $Request.profile
    Add-Secret ([string] $installerProfile.enrollment_token)
    $null = Install-Kind $Run $installerProfile
}

function Invoke-ActivateAction($Run) {
    $activated = Activate $Run (Read-State)
    if ($activated -is [bool] -and -not $activated) {
        $Run.Class = 'Waiting'
    }
}

function Invoke-WatchAction($Run) {
    # Logged only where an install left the data directory; the watchdog only writes a line when
    # it acts, so a minute with nothing to do leaves the log alone.
    if (Test-SetupLogDirectory $Run.DataDir) {
        Enable-SetupLog $Run $Run.DataDir 'watch'
    }
    $null = Watch-Service $Run
}

function Enter-LockedRun($Run, $Request, $Action) {
    # The catalog, the protected folders, the lock, the log and the banner. The lock lives in the
    # protected data root, so the root comes first; the kind's own folders are touched only
    # under the lock.
    $Run.Payloads = Read-PayloadCatalog
    Protect-Directory $Run.DataRoot
    $Run.Lock = Wait-SetupLock (Microsoft.PowerShell.Management\Join-Path $Run.DataRoot ('setup-{0}.lock' -f $Run.Agent))
    if ($null -eq $Run.Lock) {
        throw (New-SetupFailure 'Busy' 'Another setup operation is already running for this agent.')
    }
    Protect-Directory $Run.DataDir
    $logAction = 'unknown'
    if ($null -ne $Action) {
        $logAction = $Action.Name
    }
    Enable-SetupLog $Run $Run.DataDir $logAction
    Enter-RunTemporaryFolder $Run
    $null = [System.IO.Directory]::CreateDirectory($Run.ProgramDir)
    Write-Log ('{0} setup for Windows {1}.' -f $Run.Label, '__ARCH__')
    if ($null -ne $Action) {
        Use-SetupProxy $Run $Request $Action.Name
    }
}

function Invoke-SetupAction($Request, $Run) {
    # Runs the request's action; fails by raising the error that ends the run. $Run learns the
    # action once the kind is known, which is when the run's outcome can be recorded.
    $agent = $Request.agent
    $kind = Get-AgentKind $agent
    if ($null -eq $kind) {
        throw 'Unknown agent kind.'
    }
    Set-SetupRunKind $Run $agent $kind

    $Run.Action = $Request.action
    if ($Run.Action -isnot [string]) {
        $Run.Action = ''
    }
    $action = Find-SetupAction $Run.Action
    if ($null -ne $action -and -not $action.Locked) {
        # No lock, no catalog, no banner.
        Invoke-SetupStep $action.Invoke $Run $Request
        return
    }
    Enter-LockedRun $Run $Request $action
    if ($null -eq $action) {
        throw 'Unknown setup operation.'
    }
    Invoke-SetupStep $action.Invoke $Run $Request
    Write-Log 'Setup finished.'
}

function Exit-SetupRun($Run) {
    # Every run that got as far: its temporary folder, its outcome, its log and its lock.
    Exit-RunTemporaryFolder $Run
    if ($null -ne $Run.Action) {
        Save-RunOutcome $Run.Action $Run.Class $Run.Failure
    }
    Disable-SetupLog $Run
    if ($null -ne $Run.Lock) {
        Exit-SetupLock $Run.Lock
    }
}

function Invoke-SetupRequest($Request) {
    # Returns the exit code: 0, or the class of the failure. Failures end in the same two lines,
    # whatever raised them, and every run of a known kind records its outcome. (A PowerShell held
    # to the constrained language never gets here: the bootstrap command ends it first.)
    Microsoft.PowerShell.Core\Set-StrictMode -Version Latest
    $ErrorActionPreference = 'Stop'
    $ProgressPreference = 'SilentlyContinue'
    $script:run = New-SetupRun
    $run = $script:run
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
        Exit-SetupRun $run
    }
    return (Get-OutcomeClassTable)[$run.Class].ExitCode
}

exit (Invoke-SetupRequest $inputData)
