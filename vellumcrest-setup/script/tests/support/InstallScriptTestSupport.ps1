# Shared helpers of the install script's tests: the script filled by the build's own join, the script's functions loaded without running its entry, real runs of the whole script
# through the bootstrap command in a PowerShell child process, and a loopback HTTP server.

$script:InstallScriptDirectory = Join-Path $PSScriptRoot '..' '..'

# The settings under which the script's functions run in a real run.
Set-StrictMode -Version Latest
$ErrorActionPreference = 'Stop'
$ProgressPreference = 'SilentlyContinue'

# The second line of every failed run.
$script:failureAdvice = 'Correct the problem and run the same installer again. Existing enrollment state is retained.'

# An install request for AGENT as the bootstrapper sends it, with TOKEN as the enrollment token.
$script:installRequest = {
    param([string] $Agent, [string] $Token = 'enroll-secret-7')
    [pscustomobject] @{
        action = 'install'
        agent = $Agent
        profile = [pscustomobject] @{ agent = $Agent; agent_url = 'https://vc.example'; enrollment_token = $Token; format = 1; mode = 'enroll' }
    }
}

# The command the bootstrapper passes to PowerShell; the envelope arrives on standard input.
$script:BootstrapCommand = 'if ($ExecutionContext.SessionState.LanguageMode -ne ''FullLanguage'') { ''Setup failed: Windows PowerShell runs in '' + $ExecutionContext.SessionState.LanguageMode + '' mode on this machine (application control); setup needs FullLanguage.''; exit 24 }; [Console]::InputEncoding = New-Object Text.UTF8Encoding($false); $envelope = [Console]::In.ReadToEnd() | ConvertFrom-Json; & ([ScriptBlock]::Create($envelope.script)) $envelope.request'

function Get-InstallScriptPartPaths {
    # The parts in the order of the manifest, as the build joins them.
    $manifest = Join-Path $script:InstallScriptDirectory 'install.parts'
    return @([System.IO.File]::ReadAllLines($manifest) |
        Where-Object { $_ -ne '' -and -not $_.StartsWith('#') } |
        ForEach-Object { Join-Path $script:InstallScriptDirectory 'install' $_ })
}

function Get-AgentKindTablePath {
    # The product's kind table, as checked in; no build is needed.
    return Join-Path $script:InstallScriptDirectory '..' 'src' 'agent_kinds' 'agent-kinds.json'
}

function Get-InstallScriptText {
    # The template as its parts read: joined with a blank line between two, nothing set in.
    $parts = Get-InstallScriptPartPaths | ForEach-Object { [System.IO.File]::ReadAllText($_) }
    return $parts -join "`n"
}

function Invoke-InstallScriptJoin([string[]] $Definitions) {
    # The build's join (JoinInstallScript.cmake) with the given -D definitions; returns its text.
    $joined = Join-Path ([System.IO.Path]::GetTempPath()) ('vc-joined-' + [guid]::NewGuid().ToString('N') + '.ps1')
    try {
        $arguments = @("-DMANIFEST=$(Join-Path $script:InstallScriptDirectory 'install.parts')", "-DOUTPUT=$joined") +
            $Definitions + @('-P', (Join-Path $script:InstallScriptDirectory 'JoinInstallScript.cmake'))
        $output = & cmake @arguments 2>&1
        if ($LASTEXITCODE -ne 0) {
            throw "The install script's join failed: $output"
        }
        return [System.IO.File]::ReadAllText($joined)
    } finally {
        Remove-Item -LiteralPath $joined -ErrorAction SilentlyContinue
    }
}

function Get-FilledInstallScript {
    param(
        [string] $Catalog = '{}',
        [string] $Arch = 'amd64',
        [string] $TripleArch = 'x86_64',
        [string] $Version = '1.0.0-test'
    )
    # Filled as the build fills the script the executable carries, with this test's values.
    $catalogPath = Join-Path ([System.IO.Path]::GetTempPath()) ('vc-catalog-' + [guid]::NewGuid().ToString('N') + '.json')
    [System.IO.File]::WriteAllText($catalogPath, $Catalog)
    try {
        return Invoke-InstallScriptJoin @("-DAGENT_KINDS=$(Get-AgentKindTablePath)", "-DPAYLOADS=$catalogPath",
            "-DARCH=$Arch", "-DTRIPLE_ARCH=$TripleArch", "-DVERSION=$Version")
    } finally {
        Remove-Item -LiteralPath $catalogPath -ErrorAction SilentlyContinue
    }
}

function Get-InstallScriptFunctions([string] $Text) {
    # The script's top-level function definitions as one script block, to be dot-sourced by the
    # caller; the entry statement at the end of the script is left out.
    $tokens = $null
    $parseErrors = $null
    $ast = [System.Management.Automation.Language.Parser]::ParseInput($Text, [ref] $tokens, [ref] $parseErrors)
    if ($parseErrors) {
        throw "The install script does not parse: $($parseErrors[0].Message)"
    }
    $definitions = $ast.EndBlock.Statements |
        Where-Object { $_ -is [System.Management.Automation.Language.FunctionDefinitionAst] } |
        ForEach-Object { $_.Extent.Text }
    return [ScriptBlock]::Create($definitions -join "`n")
}

function New-TestDirectory {
    $path = Join-Path ([System.IO.Path]::GetTempPath()) ('vc-script-test-' + [guid]::NewGuid().ToString('N'))
    $null = New-Item -ItemType Directory -Path $path
    return $path
}

function Enter-TestMachineFolders {
    # A temporary root for the test, with the ProgramData and Program Files folders of the
    # script's machine inside it; Exit-TestMachineFolders puts the real ones back.
    $script:root = New-TestDirectory
    $script:savedProgramData = $env:ProgramData
    $script:savedProgramFiles = $env:ProgramFiles
    $env:ProgramData = Join-Path $script:root 'ProgramData'
    $env:ProgramFiles = Join-Path $script:root 'Program Files'
}

function Exit-TestMachineFolders {
    $env:ProgramData = $script:savedProgramData
    $env:ProgramFiles = $script:savedProgramFiles
    Remove-Item -LiteralPath $script:root -Recurse -Force
}

function New-TestArchive {
    # A zip holding the given relative paths, each with its own text as content unless given.
    param([string] $Path, [hashtable] $Files)
    $source = New-TestDirectory
    try {
        foreach ($name in $Files.Keys) {
            $file = Join-Path $source $name
            $null = New-Item -ItemType Directory -Path (Split-Path -Parent $file) -Force
            [System.IO.File]::WriteAllText($file, [string] $Files[$name])
        }
        if (Test-Path -LiteralPath $Path) {
            Remove-Item -LiteralPath $Path -Force
        }
        [System.IO.Compression.ZipFile]::CreateFromDirectory($source, $Path)
    } finally {
        Remove-Item -LiteralPath $source -Recurse -Force
    }
}

function Start-LoopbackServer([string] $Root, [string] $Certificate) {
    # With CERTIFICATE (PEM, certificate and key) the server speaks HTTPS.
    $startInfo = [System.Diagnostics.ProcessStartInfo]::new('python3')
    $startInfo.ArgumentList.Add('-u')
    $startInfo.ArgumentList.Add((Join-Path $PSScriptRoot 'loopback-server.py'))
    $startInfo.ArgumentList.Add($Root)
    $logPath = Join-Path $Root 'requests.log'
    $startInfo.ArgumentList.Add($logPath)
    $scheme = 'http'
    if ($Certificate) {
        $startInfo.ArgumentList.Add($Certificate)
        $scheme = 'https'
    }
    $startInfo.RedirectStandardOutput = $true
    $startInfo.UseShellExecute = $false
    $process = [System.Diagnostics.Process]::Start($startInfo)
    $port = [int] $process.StandardOutput.ReadLine()
    return [pscustomobject] @{ Process = $process; Port = $port; Root = $Root; LogPath = $logPath; BaseUrl = "${scheme}://127.0.0.1:$port" }
}

function Stop-LoopbackServer($Server) {
    if ($null -ne $Server -and -not $Server.Process.HasExited) {
        $Server.Process.Kill()
        $Server.Process.WaitForExit()
    }
}

function Get-LoopbackRequests($Server) {
    if (-not (Test-Path -LiteralPath $Server.LogPath)) {
        return @()
    }
    return @(Get-Content -LiteralPath $Server.LogPath | ForEach-Object { $_ | ConvertFrom-Json })
}

function Set-LoopbackRoutes($Server, [hashtable] $Routes) {
    $json = ConvertTo-Json -InputObject $Routes -Depth 4
    [System.IO.File]::WriteAllText((Join-Path $Server.Root 'routes.json'), $json)
}

# The script asks the system for the machine's folders; in these tests the machine's folders
# are the ones that ProgramData and ProgramFiles name, so that each test can give the script a
# machine of its own. An alias takes precedence over the script's function of the same name,
# here and, through the preamble that every whole run gets, in a run of the whole script.
$script:TestMachineFoldersPreamble = @'
function global:Get-TestMachineFolder {
    param($Name)
    switch ($Name) {
        'ProgramFiles' { return $env:ProgramFiles }
        'CommonApplicationData' { return $env:ProgramData }
    }
    throw "No test folder for $Name."
}
Set-Alias -Name Get-MachineFolder -Value Get-TestMachineFolder -Scope Global
# Nor does it have the registry: the test machine has no WinHTTP proxy unless a test says so.
function global:Get-TestWinHttpSettings { return $null }
Set-Alias -Name Get-WinHttpSettingsValue -Value Get-TestWinHttpSettings -Scope Global
# Nor the Application log: each run's recorded outcome stays in memory, values by key path and
# events in order, for the test to read.
$global:testOutcomeKeys = @{}
$global:testOutcomeEvents = [System.Collections.Generic.List[object]]::new()
function global:Set-TestOutcomeValues {
    param($KeyPath, $Values)
    if (-not $global:testOutcomeKeys.ContainsKey($KeyPath)) {
        $global:testOutcomeKeys[$KeyPath] = [ordered] @{}
    }
    foreach ($value in $Values) {
        $global:testOutcomeKeys[$KeyPath][$value.Name] = $value.Value
    }
}
function global:Get-TestRecordedOutcome {
    param($KeyPath)
    if (-not $global:testOutcomeKeys.ContainsKey($KeyPath)) {
        return $null
    }
    return [pscustomobject] $global:testOutcomeKeys[$KeyPath]
}
function global:Register-TestEventSource { param($Source) return $true }
function global:Write-TestOutcomeEvent {
    param($Source, $EventId, $EntryType, $Text)
    $global:testOutcomeEvents.Add([pscustomobject] @{ Source = $Source; EventId = $EventId; EntryType = $EntryType; Text = $Text })
}
Set-Alias -Name Set-OutcomeValues -Value Set-TestOutcomeValues -Scope Global
Set-Alias -Name Get-RecordedOutcome -Value Get-TestRecordedOutcome -Scope Global
Set-Alias -Name Register-EventSource -Value Register-TestEventSource -Scope Global
Set-Alias -Name Write-OutcomeEvent -Value Write-TestOutcomeEvent -Scope Global
'@
. ([ScriptBlock]::Create($script:TestMachineFoldersPreamble))

function Start-InstallScriptProcess {
    # The filled script run as the bootstrapper runs it: the bootstrap command, the envelope on
    # standard input. The preamble runs first in the same session; aliases it defines take
    # precedence over the script's own functions of the same name.
    param(
        [string] $Script,
        [hashtable] $Request,
        [string] $Preamble = '',
        [hashtable] $Environment = @{}
    )
    # This PowerShell again; installed as a dotnet tool it runs inside the dotnet host.
    $startInfo = [System.Diagnostics.ProcessStartInfo]::new([Environment]::ProcessPath)
    if ([System.IO.Path]::GetFileNameWithoutExtension([Environment]::ProcessPath) -eq 'dotnet') {
        $startInfo.ArgumentList.Add((Join-Path $PSHOME 'pwsh.dll'))
    }
    foreach ($argument in '-NoLogo', '-NoProfile', '-NonInteractive', '-OutputFormat', 'Text', '-Command') {
        $startInfo.ArgumentList.Add($argument)
    }
    $startInfo.ArgumentList.Add($script:TestMachineFoldersPreamble + "`n" + $Preamble + "`n" + $script:BootstrapCommand)
    foreach ($name in $Environment.Keys) {
        $startInfo.Environment[$name] = $Environment[$name]
    }
    $startInfo.RedirectStandardInput = $true
    $startInfo.RedirectStandardOutput = $true
    $startInfo.RedirectStandardError = $true
    $startInfo.UseShellExecute = $false
    $process = [System.Diagnostics.Process]::Start($startInfo)
    $envelope = ConvertTo-Json -InputObject @{ request = $Request; script = $Script } -Depth 6 -Compress
    # A PowerShell that ends before it reads (held to the constrained language) is heard out,
    # as the bootstrapper hears it.
    try {
        $process.StandardInput.Write($envelope)
        $process.StandardInput.Close()
    } catch [System.IO.IOException] {
        $null = $_
    }
    return [pscustomobject] @{
        Process = $process
        Output = $process.StandardOutput.ReadToEndAsync()
        Errors = $process.StandardError.ReadToEndAsync()
    }
}

function Wait-InstallScriptProcess($Run) {
    # Generous: on a loaded build machine starting PowerShell alone can take most of a minute.
    if (-not $Run.Process.WaitForExit(300000)) {
        $Run.Process.Kill()
        throw 'The install script run did not end within five minutes.'
    }
    $Run.Process.WaitForExit()
    # One line per written line: the final line end is not the start of another line.
    $output = $Run.Output.GetAwaiter().GetResult() -replace "\r?\n$", ''
    $lines = @()
    if ($output -ne '') {
        $lines = @($output -split "\r?\n")
    }
    return [pscustomobject] @{
        ExitCode = $Run.Process.ExitCode
        Lines = $lines
        Errors = $Run.Errors.GetAwaiter().GetResult()
    }
}

# Stand-ins for the Windows file security calls, dot-sourced into a BeforeEach or It. Handles are
# objects that name their path; every call is recorded in $script:fileSecurityCalls in order, as
# "privileges", "create {path}", "open {path}", "open-to-remove {path}", "owner {path}",
# "secure-directory {path}", "secure-file {path}", "move {path} to {path}", "clear-read-only
# {path}", "delete {path}" and "close {path}". An item's owner is the one $script:itemOwners gives
# for its path, Administrators otherwise; a moved item takes its owner along. A created or secured
# folder belongs to Administrators, unless $script:volumeKeepsOwners is $false: then, as under
# Wine, the run's own account is the owner of everything created and stays the owner of what is
# secured. A path in $script:heldItems is held by someone else without sharing DELETE.
# Attributes and hard links are the real ones of the item itself; an item marked for deletion
# goes when its handle closes, as on Windows. $script:fileSecurityStep, when set, is called with the
# record of each change ("create", "secure-directory", "secure-file", "move", "clear-read-only",
# "delete") before it is made, so that a test can record it or make it fail.
$script:UseFakeFileSecurity = {
    $script:fileSecurityCalls = [System.Collections.Generic.List[string]]::new()
    $script:fileSecurityStep = $null
    $script:itemOwners = @{}
    $script:volumeKeepsOwners = $true
    $script:heldItems = @()
    Mock Enable-OwnershipPrivileges { $script:fileSecurityCalls.Add('privileges') }
    Mock Get-RunAccountSid { 'S-1-5-21-1004336348-1177238915-682003330-500' }
    Mock New-SecuredDirectory {
        if ($null -ne $script:fileSecurityStep) { & $script:fileSecurityStep "create $Path" }
        $script:fileSecurityCalls.Add("create $Path")
        $null = [System.IO.Directory]::CreateDirectory($Path)
        $script:itemOwners[$Path] = if ($script:volumeKeepsOwners) { 'S-1-5-32-544' } else { Get-RunAccountSid }
    }
    $script:newFakeHandle = {
        param([string] $Path)
        $handle = [pscustomobject] @{ Path = $Path; Delete = $false }
        $handle | Add-Member -MemberType ScriptMethod -Name Dispose -Value {
            $script:fileSecurityCalls.Add("close $($this.Path)")
            if ($this.Delete) {
                $attributes = [System.IO.File]::GetAttributes($this.Path)
                if (($attributes -band [System.IO.FileAttributes]::Directory) -ne 0 -and ($attributes -band [System.IO.FileAttributes]::ReparsePoint) -eq 0) {
                    [System.IO.Directory]::Delete($this.Path, $false)
                } else {
                    [System.IO.File]::Delete($this.Path)
                }
            }
        }
        return $handle
    }
    Mock Open-ItemWithoutFollowing {
        if (-not (Test-ItemPresent $Path)) {
            throw "The system cannot find the file specified: $Path"
        }
        $script:fileSecurityCalls.Add("open $Path")
        & $script:newFakeHandle $Path
    }
    Mock Open-ItemToRemove {
        if (-not (Test-ItemPresent $Path)) {
            throw "The system cannot find the file specified: $Path"
        }
        if ($script:heldItems -contains $Path) {
            throw 'The process cannot access the file because it is being used by another process.'
        }
        $script:fileSecurityCalls.Add("open-to-remove $Path")
        & $script:newFakeHandle $Path
    }
    Mock Get-HandleInformation {
        $linkCount = 1
        if ((Get-Item -LiteralPath $Handle.Path -Force).LinkType -eq 'HardLink') {
            $linkCount = 2
        }
        [pscustomobject] @{ Attributes = [System.IO.File]::GetAttributes($Handle.Path); LinkCount = $linkCount }
    }
    Mock Get-HandleOwner {
        $script:fileSecurityCalls.Add("owner $($Handle.Path)")
        if ($script:itemOwners.ContainsKey($Handle.Path)) {
            return $script:itemOwners[$Handle.Path]
        }
        return 'S-1-5-32-544'
    }
    Mock Set-HandleSecurity {
        $kind = if ($Directory) { 'directory' } else { 'file' }
        if ($null -ne $script:fileSecurityStep) { & $script:fileSecurityStep "secure-$kind $($Handle.Path)" }
        $script:fileSecurityCalls.Add("secure-$kind $($Handle.Path)")
        if ($script:volumeKeepsOwners) {
            $script:itemOwners[$Handle.Path] = 'S-1-5-32-544'
        }
    }
    Mock Move-HandleItem {
        if ($null -ne $script:fileSecurityStep) { & $script:fileSecurityStep "move $($Handle.Path) to $Destination" }
        $script:fileSecurityCalls.Add("move $($Handle.Path) to $Destination")
        # A rename of the item itself, a link as the link.
        & mv -T -- $Handle.Path $Destination
        if ($LASTEXITCODE -ne 0) {
            throw "mv failed for $($Handle.Path)"
        }
        if ($script:itemOwners.ContainsKey($Handle.Path)) {
            $script:itemOwners[$Destination] = $script:itemOwners[$Handle.Path]
            $script:itemOwners.Remove($Handle.Path)
        }
        $Handle.Path = $Destination
    }
    Mock Clear-HandleReadOnly {
        if ($null -ne $script:fileSecurityStep) { & $script:fileSecurityStep "clear-read-only $($Handle.Path)" }
        $script:fileSecurityCalls.Add("clear-read-only $($Handle.Path)")
        [System.IO.File]::SetAttributes($Handle.Path, [System.IO.FileAttributes]::Normal)
    }
    Mock Remove-HandleItem {
        $attributes = [System.IO.File]::GetAttributes($Handle.Path)
        if (($attributes -band [System.IO.FileAttributes]::Directory) -ne 0 -and ($attributes -band [System.IO.FileAttributes]::ReparsePoint) -eq 0 -and
            [System.IO.Directory]::GetFileSystemEntries($Handle.Path).Count -gt 0) {
            throw 'The directory is not empty.'
        }
        if ($null -ne $script:fileSecurityStep) { & $script:fileSecurityStep "delete $($Handle.Path)" }
        $script:fileSecurityCalls.Add("delete $($Handle.Path)")
        $Handle.Delete = $true
    }
}

# A stand-in for the registry keys of removal entries, dot-sourced into a BeforeAll, BeforeEach or
# It: $script:removalEntries holds each key, by its path, as an ordered table of its values in
# the order they were written. $script:removalEntryStep, when set, is called with the name of
# each change ("New-RemovalEntryKey", "Set-RemovalEntryValue {name}", "Remove-RemovalEntryValue
# {name}", "Remove-RemovalEntryKey") before it is made, so that a test can record it or make it
# fail.
$script:UseFakeRemovalEntry = {
    $script:removalEntries = @{}
    $script:removalEntryStep = $null
    Mock Get-RemovalEntryKeyValues {
        if ($script:removalEntries.ContainsKey($KeyPath)) {
            [pscustomobject] $script:removalEntries[$KeyPath]
        }
    }
    Mock New-RemovalEntryKey {
        if ($null -ne $script:removalEntryStep) { & $script:removalEntryStep 'New-RemovalEntryKey' }
        $script:removalEntries[$KeyPath] = [ordered] @{}
    }
    Mock Set-RemovalEntryValue {
        if ($null -ne $script:removalEntryStep) { & $script:removalEntryStep "Set-RemovalEntryValue $($Value.Name)" }
        if (-not $script:removalEntries.ContainsKey($KeyPath)) {
            throw "Cannot find path '$KeyPath' because it does not exist."
        }
        $script:removalEntries[$KeyPath][$Value.Name] = $Value.Value
    }
    Mock Remove-RemovalEntryValue {
        if ($script:removalEntries.ContainsKey($KeyPath) -and $script:removalEntries[$KeyPath].Contains($Name)) {
            if ($null -ne $script:removalEntryStep) { & $script:removalEntryStep "Remove-RemovalEntryValue $Name" }
            $script:removalEntries[$KeyPath].Remove($Name)
        }
    }
    Mock Remove-RemovalEntryKey {
        if ($null -ne $script:removalEntryStep) { & $script:removalEntryStep 'Remove-RemovalEntryKey' }
        $script:removalEntries.Remove($KeyPath)
    }
}

# The same stand-ins for a whole script run, as a preamble: aliases take precedence over the
# script's own functions. Directories are created and removed plainly, and every item counts as
# owned. The
# lock file is a FileStream that shares nothing, which .NET enforces here with advisory locks
# (EWOULDBLOCK when another process holds it).
$script:FakeFileSecurityPreamble = @'
function global:Test-FakeNoOperation { }
function global:Test-FakeCreateDirectory { param($Path) $null = [System.IO.Directory]::CreateDirectory($Path) }
function global:Test-FakeOpen { param($Path) $handle = [pscustomobject] @{ Path = $Path }; $handle | Add-Member -MemberType ScriptMethod -Name Dispose -Value { }; $handle }
function global:Test-FakeInformation { param($Handle) [pscustomobject] @{ Attributes = [System.IO.File]::GetAttributes($Handle.Path); LinkCount = 1 } }
function global:Test-FakeOwner { param($Handle) 'S-1-5-32-544' }
function global:Test-FakeAccount { 'S-1-5-18' }
function global:Test-FakeLockFile {
    param($Path)
    try {
        [System.IO.FileStream]::new($Path, 'OpenOrCreate', 'Write', 'None')
    } catch {
        if ($_.Exception.InnerException -is [System.IO.IOException] -and $_.Exception.InnerException.HResult -eq 11) {
            return $null
        }
        throw
    }
}
Set-Alias -Name Enable-OwnershipPrivileges -Value Test-FakeNoOperation -Scope Global
Set-Alias -Name New-SecuredDirectory -Value Test-FakeCreateDirectory -Scope Global
Set-Alias -Name Open-ItemWithoutFollowing -Value Test-FakeOpen -Scope Global
Set-Alias -Name Get-HandleInformation -Value Test-FakeInformation -Scope Global
Set-Alias -Name Get-HandleOwner -Value Test-FakeOwner -Scope Global
Set-Alias -Name Get-RunAccountSid -Value Test-FakeAccount -Scope Global
Set-Alias -Name Set-HandleSecurity -Value Test-FakeNoOperation -Scope Global
Set-Alias -Name Open-LockFile -Value Test-FakeLockFile -Scope Global
function global:Test-FakeRemoveTree { param($Path) Remove-Item -LiteralPath $Path -Recurse -Force }
Set-Alias -Name Remove-ItemThroughHandles -Value Test-FakeRemoveTree -Scope Global
'@

# A stand-in for the service manager, dot-sourced into a BeforeAll, BeforeEach or It: each
# service in $script:services, by name, as a table of what the machine holds for it (ImagePath,
# DisplayName, StartType, Status, Environment, KeySecurity, and FailureActions and FailureFlag as
# the sc.exe calls set them), and the event log sources in $script:eventSources. A test adds a
# service as @{ ImagePath = ...; Status = ... }. $script:serviceStep, when set, is called with the
# name of each change ("New-AgentService {name}", "Set-ServiceImagePath {name}",
# "Set-ServiceAutomaticStart {name}", "Set-ServiceKeySecurity {name}", "Set-ServiceEnvironment
# {name}", "New-EventLogSource {name}", "Set-ServiceFailureActions {name}", "Stop-AgentService
# {name}", "Start-AgentService {name}") before it is made, so that a test can record the machine
# at that moment or make the change fail. Other programs that Invoke-Checked runs are recorded in
# $script:programRuns, the program and its arguments joined by " | ".
$script:UseFakeServiceManager = {
    $script:services = @{}
    $script:eventSources = [System.Collections.Generic.List[string]]::new()
    $script:serviceStep = $null
    $script:programRuns = [System.Collections.Generic.List[string]]::new()
    $script:changeService = {
        param([string] $Change, [string] $Name)
        if ($null -ne $script:serviceStep) { & $script:serviceStep "$Change $Name" }
        if (-not $script:services.ContainsKey($Name)) {
            throw "The specified service does not exist as an installed service: $Name"
        }
        return $script:services[$Name]
    }
    Mock Get-AgentService {
        if ($script:services.ContainsKey($Name)) {
            $status = $script:services[$Name]['Status']
            [pscustomobject] @{ Name = $Name; Status = $(if ($status) { $status } else { 'Stopped' }) }
        }
    }
    Mock Get-ServiceImagePath { $script:services[$Name]['ImagePath'] }
    Mock Get-ServiceEnvironment { $script:services[$Name]['Environment'] }
    Mock New-AgentService {
        if ($null -ne $script:serviceStep) { & $script:serviceStep "New-AgentService $Name" }
        $script:services[$Name] = @{ DisplayName = $DisplayName; ImagePath = $Command; StartType = 'Automatic'; Status = 'Stopped' }
    }
    Mock Set-ServiceImagePath { (& $script:changeService 'Set-ServiceImagePath' $Name).ImagePath = $Command }
    Mock Set-ServiceAutomaticStart { (& $script:changeService 'Set-ServiceAutomaticStart' $Name).StartType = 'Automatic' }
    Mock Set-ServiceKeySecurity { (& $script:changeService 'Set-ServiceKeySecurity' $Name).KeySecurity = $Sddl }
    Mock Set-ServiceEnvironment { (& $script:changeService 'Set-ServiceEnvironment' $Name).Environment = $Lines }
    Mock Stop-AgentService { (& $script:changeService 'Stop-AgentService' $Name).Status = 'Stopped' }
    Mock Start-AgentService { (& $script:changeService 'Start-AgentService' $Name).Status = 'Running' }
    Mock Wait-AgentServiceRunning {
        if ($script:services[$Name]['Status'] -ne 'Running') {
            throw 'Time out has expired and the operation has not been completed.'
        }
    }
    Mock Test-EventLogSource { $script:eventSources -contains $Name }
    Mock New-EventLogSource {
        if ($null -ne $script:serviceStep) { & $script:serviceStep "New-EventLogSource $Name" }
        $script:eventSources.Add($Name)
    }
    Mock Get-SystemProgramPath { 'C:\Windows\system32\' + $Name }
    Mock Invoke-Checked {
        # sc.exe sets a service's failure actions; what it was given is what the service holds.
        if ($FilePath -ceq 'C:\Windows\system32\sc.exe' -and $ArgumentList[0] -in 'failure', 'failureflag') {
            $service = & $script:changeService 'Set-ServiceFailureActions' $ArgumentList[1]
            if ($ArgumentList[0] -eq 'failure') {
                $service.FailureActions = @($ArgumentList | Select-Object -Skip 2) -join ' '
            } else {
                $service.FailureFlag = $ArgumentList[2]
            }
            return
        }
        $script:programRuns.Add((@($FilePath) + @($ArgumentList)) -join ' | ')
    }
}

function Assert-ServiceFailureActions([string] $ServiceName) {
    # Restarts after 10, 30 and 60 seconds, counted again after a day, also for a stop with an
    # error.
    $script:services[$ServiceName].FailureActions | Should -BeExactly 'reset= 86400 actions= restart/10000/restart/30000/restart/60000'
    $script:services[$ServiceName].FailureFlag | Should -BeExactly '1'
}

# A stand-in for the Task Scheduler's minute tasks, dot-sourced like the others: $script:tasks
# holds each registered task, by name, as its executable and arguments joined by a space.
# $script:taskStep, when set, is called with "Register-MinuteTask {name}" or
# "Unregister-MinuteTask {name}" before the change is made.
$script:UseFakeMinuteTasks = {
    $script:tasks = @{}
    $script:taskStep = $null
    Mock Register-MinuteTask {
        if ($null -ne $script:taskStep) { & $script:taskStep "Register-MinuteTask $Name" }
        $script:tasks[$Name] = "$Executable $Arguments"
    }
    Mock Unregister-MinuteTask {
        if ($null -ne $script:taskStep) { & $script:taskStep "Unregister-MinuteTask $Name" }
        $script:tasks.Remove($Name)
    }
}
