# Stand-in for the ScheduledTasks module, which Wine lacks: it records every call and keeps the
# registered tasks as JSON files, one folder of files per task folder ("tasks" for the root
# folder, "tasks\Vellumcrest" for "\Vellumcrest\"), so that a test sees which tasks a run left
# behind and where.
#
# Wine's Task Scheduler object cannot be scripted, so the script's Protect-TaskFolder cannot run
# there: importing this module puts a recording stand-in in its place (an alias comes before a
# function of the same name). The script looks up the root folder's task before it protects its
# own folder, and that first call imports this module.
Import-Module VellumcrestTestRecord

function global:Protect-TestTaskFolder {
    Write-TestCall 'Protect-TaskFolder' @{}
    $null = [System.IO.Directory]::CreateDirectory((Get-TaskFolder '\Vellumcrest\'))
}
Set-Alias -Name Protect-TaskFolder -Value Protect-TestTaskFolder -Scope Global

function Get-TaskFolder([string] $TaskPath) {
    $folder = Get-TestStatePath 'tasks'
    foreach ($part in $TaskPath.Split([char] '\', [System.StringSplitOptions]::RemoveEmptyEntries)) {
        $folder = Join-Path $folder $part
    }
    return $folder
}

function Get-TaskFile([string] $TaskName, [string] $TaskPath) {
    if ([string]::IsNullOrEmpty($TaskPath)) { $TaskPath = '\' }
    $folder = Get-TaskFolder $TaskPath
    $null = [System.IO.Directory]::CreateDirectory($folder)
    return Join-Path $folder ($TaskName + '.json')
}

function New-ScheduledTaskAction {
    [CmdletBinding()]
    param([string] $Execute, [string] $Argument, [string] $WorkingDirectory, [string] $Id)
    Write-TestCall 'New-ScheduledTaskAction' $PSBoundParameters
    return [pscustomobject]@{ Execute = $Execute; Arguments = $Argument; WorkingDirectory = $WorkingDirectory }
}

function New-ScheduledTaskTrigger {
    [CmdletBinding()]
    param([switch] $Once, [switch] $AtStartup, [switch] $AtLogOn, [switch] $Daily, [datetime] $At,
          [timespan] $RepetitionInterval, [timespan] $RepetitionDuration, [timespan] $RandomDelay)
    Write-TestCall 'New-ScheduledTaskTrigger' $PSBoundParameters
    $trigger = [pscustomobject]@{ Once = $Once.IsPresent; StartBoundary = $null; Repetition = $null }
    if ($PSBoundParameters.ContainsKey('At')) { $trigger.StartBoundary = $At.ToString('s') }
    $repetition = [pscustomobject]@{ Interval = $null; Duration = $null }
    if ($PSBoundParameters.ContainsKey('RepetitionInterval')) { $repetition.Interval = [System.Xml.XmlConvert]::ToString($RepetitionInterval) }
    if ($PSBoundParameters.ContainsKey('RepetitionDuration')) { $repetition.Duration = [System.Xml.XmlConvert]::ToString($RepetitionDuration) }
    $trigger.Repetition = $repetition
    return $trigger
}

function New-ScheduledTaskPrincipal {
    [CmdletBinding()]
    param([string] $UserId, [string] $GroupId, [string] $LogonType, [string] $RunLevel, [string] $Id)
    Write-TestCall 'New-ScheduledTaskPrincipal' $PSBoundParameters
    return [pscustomobject]@{ UserId = $UserId; LogonType = $LogonType; RunLevel = $RunLevel }
}

function New-ScheduledTaskSettingsSet {
    [CmdletBinding()]
    param([switch] $AllowStartIfOnBatteries, [switch] $DontStopIfGoingOnBatteries, [timespan] $ExecutionTimeLimit,
          [string] $MultipleInstances, [switch] $StartWhenAvailable, [switch] $Hidden, [int] $RestartCount,
          [timespan] $RestartInterval)
    Write-TestCall 'New-ScheduledTaskSettingsSet' $PSBoundParameters
    $limit = $null
    if ($PSBoundParameters.ContainsKey('ExecutionTimeLimit')) { $limit = [System.Xml.XmlConvert]::ToString($ExecutionTimeLimit) }
    return [pscustomobject]@{
        DisallowStartIfOnBatteries = -not $AllowStartIfOnBatteries.IsPresent
        StopIfGoingOnBatteries = -not $DontStopIfGoingOnBatteries.IsPresent
        ExecutionTimeLimit = $limit
        MultipleInstances = $MultipleInstances
    }
}

function Register-ScheduledTask {
    [CmdletBinding()]
    param([Parameter(Position = 0)] [string] $TaskName, [string] $TaskPath = '\', $Action, $Trigger, $Principal,
          $Settings, [string] $Description, [switch] $Force, $InputObject, [string] $User)
    Write-TestCall 'Register-ScheduledTask' $PSBoundParameters
    Write-TestContext
    $file = Get-TaskFile $TaskName $TaskPath
    if ((Test-Path -LiteralPath $file) -and -not $Force) {
        Write-TestError $PSCmdlet "Cannot create a file when that file already exists." 'TaskExists'
        return
    }
    $task = [pscustomobject]@{
        TaskName = $TaskName; TaskPath = $TaskPath; State = 'Ready'
        Actions = @($Action); Triggers = @($Trigger); Principal = $Principal; Settings = $Settings
    }
    [System.IO.File]::WriteAllText($file, ($task | ConvertTo-Json -Depth 6))
    return $task
}

function Get-ScheduledTask {
    [CmdletBinding()]
    param([Parameter(Position = 0)] [string] $TaskName, [string] $TaskPath)
    Write-TestCall 'Get-ScheduledTask' $PSBoundParameters
    $file = Get-TaskFile $TaskName $TaskPath
    if (-not (Test-Path -LiteralPath $file)) {
        Write-TestError $PSCmdlet "No MSFT_ScheduledTask objects found with property 'TaskName' equal to '$TaskName'." 'CmdletizationQuery_NotFound_TaskName'
        return
    }
    return [System.IO.File]::ReadAllText($file) | ConvertFrom-Json
}

function Unregister-ScheduledTask {
    [CmdletBinding(SupportsShouldProcess = $true, ConfirmImpact = 'High')]
    param([Parameter(Position = 0)] [string] $TaskName, [string] $TaskPath, [Parameter(ValueFromPipeline = $true)] $InputObject)
    process {
        $name = $TaskName
        $path = $TaskPath
        if ($null -ne $InputObject) { $name = $InputObject.TaskName; $path = $InputObject.TaskPath }
        $recorded = @{ TaskName = $name; TaskPath = $path }
        Write-TestCall 'Unregister-ScheduledTask' $recorded
        $file = Get-TaskFile $name $path
        if (-not (Test-Path -LiteralPath $file)) {
            Write-TestError $PSCmdlet "No MSFT_ScheduledTask objects found with property 'TaskName' equal to '$name'." 'CmdletizationQuery_NotFound_TaskName'
            return
        }
        Remove-Item -LiteralPath $file -Force
    }
}

Export-ModuleMember -Function New-ScheduledTaskAction, New-ScheduledTaskTrigger, New-ScheduledTaskPrincipal,
    New-ScheduledTaskSettingsSet, Register-ScheduledTask, Get-ScheduledTask, Unregister-ScheduledTask
