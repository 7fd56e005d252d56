# The install, as one list of named steps that every kind goes through; a kind's family (its
# driver) fills in what differs. The removal entry's version, by which deployment tools detect an
# installation, is taken away before the first change and written back only by the last step,
# so that an install cut short anywhere does not pass for a complete one.

function Get-KindDriver($Kind) {
    # The family's install, restore and removal, as named by the kind table.
    switch -CaseSensitive ($Kind.Driver) {
        'collector' { return Get-CollectorDriver }
        'delegated' { return Get-DelegatedDriver }
        'upstream-installer' { return Get-AlloyDriver }
    }
    throw 'Unknown agent driver.'
}

function Invoke-SetupStep([scriptblock] $Step, $Run, $Argument) {
    & $Step $Run $Argument
}

function Test-SameText($Left, $Right) {
    return [string]::Equals([string] $Left, [string] $Right, [System.StringComparison]::OrdinalIgnoreCase)
}

function New-InstallContext($Run, $InstallerProfile) {
    # What the steps of one install learn and pass on. Family holds what the driver keeps for
    # itself between its steps.
    return [pscustomobject] @{
        Driver = Get-KindDriver $Run.Kind
        Profile = $InstallerProfile
        State = Read-State
        Version = $null
        # Cleared by a driver that takes the version away itself, at the moment it changes a
        # running installation.
        TakeVersionAway = $true
        # Set by a driver that finds its installation complete: the install ends there.
        Kept = $false
        # Set by a driver from the moment a failure must put the previous installation back.
        Restorable = $false
        RemovalExecutable = $null
        Family = @{}
    }
}

function Assert-InstallationOwnership($Run, $Install) {
    # Before anything is downloaded or changed: this installer touches only what it installed
    # itself, for the server (and, where the family says so, the mode) it installed it for. The
    # messages are the family's.
    $rules = $Install.Driver.Ownership
    $state = $Install.State
    $installerProfile = $Install.Profile
    if ($null -ne $state -and (-not (Test-SameText $state.agent_url $installerProfile.agent_url) -or ($rules.ComparesMode -and -not (Test-SameText $state.mode $installerProfile.mode)))) {
        throw (New-SetupFailure 'BelongsElsewhere' $rules.ReceiptElsewhere)
    }
    if ($null -eq $state -and $null -ne (Get-AgentService $Run.ServiceName)) {
        throw (New-SetupFailure 'BelongsElsewhere' ($rules.ServiceUnowned -f $Run.ServiceName))
    }
    if ($null -ne $rules.Check) {
        Invoke-SetupStep $rules.Check $Run $Install
    }
}

function Install-KindTasks($Run, $Install) {
    # The activation task for a kind whose service starts once its configuration is there, and
    # the watchdog for a kind that has one.
    if (-not $Run.Kind.Activate) {
        return
    }
    Install-ActivationTask $Run $Install.RemovalExecutable
    if ($Run.Kind.Watch) {
        Install-WatchdogTask $Run $Install.RemovalExecutable
    }
}

function Get-InstallSteps {
    # In order. Prepare only looks (the version, what is there); the driver's Install makes the
    # changes, and its Complete runs once the installation can be removed and its tasks exist.
    return @(
        [pscustomobject] @{ Name = 'ownership'; Invoke = { param($Run, $Install) Assert-InstallationOwnership $Run $Install } }
        [pscustomobject] @{ Name = 'prepare'; Invoke = { param($Run, $Install) Invoke-SetupStep $Install.Driver.Prepare $Run $Install } }
        [pscustomobject] @{ Name = 'version taken away'; Invoke = { param($Run, $Install) if ($Install.TakeVersionAway) { Clear-RemovalEntryVersion } } }
        [pscustomobject] @{ Name = 'install'; Invoke = { param($Run, $Install) Invoke-SetupStep $Install.Driver.Install $Run $Install } }
        [pscustomobject] @{ Name = 'removal entry'; Invoke = { param($Run, $Install) $Install.RemovalExecutable = Install-RemovalEntry } }
        [pscustomobject] @{ Name = 'tasks'; Invoke = { param($Run, $Install) Install-KindTasks $Run $Install } }
        [pscustomobject] @{ Name = 'complete'; Invoke = { param($Run, $Install) Invoke-SetupStep $Install.Driver.Complete $Run $Install } }
        [pscustomobject] @{ Name = 'version written'; Invoke = { param($Run, $Install) Set-RemovalEntryVersion $Install.Version } }
    )
}

function Install-Kind($Run, $InstallerProfile) {
    # A failure in any step after the driver has made the previous installation restorable puts
    # it back before the failure ends the run.
    $install = New-InstallContext $Run $InstallerProfile
    foreach ($step in (Get-InstallSteps)) {
        try {
            Invoke-SetupStep $step.Invoke $Run $install
        } catch {
            if ($install.Restorable) {
                Invoke-SetupStep $install.Driver.Restore $Run $install
            }
            throw
        }
        if ($install.Kept) {
            return
        }
    }
}
