# The per-minute scheduled tasks that run the removal executable: the activation task until the
# service runs, and Vector's watchdog. The settings are put together as a plain description, so
# that they can be checked anywhere; one small function hands them to the Task Scheduler.

function New-MinuteTaskDefinition([string] $Name, [string] $Executable, [string] $Arguments, [DateTime] $StartAt) {
    return [pscustomobject] @{
        Name = $Name
        Path = '\'
        # Quoted, so that the path with its spaces can only name this one file.
        Execute = '"{0}"' -f $Executable
        Argument = $Arguments
        StartAt = $StartAt
        RepetitionInterval = [TimeSpan]::FromMinutes(1)
        UserId = 'SYSTEM'
        LogonType = 'ServiceAccount'
        RunLevel = 'Highest'
        # The defaults would skip a run on battery power and end one when the power goes.
        AllowStartIfOnBatteries = $true
        DontStopIfGoingOnBatteries = $true
        ExecutionTimeLimit = [TimeSpan]::FromMinutes(5)
        MultipleInstances = 'IgnoreNew'
        ReplaceExisting = $true
    }
}

function Register-MinuteTask([string] $Name, [string] $Executable, [string] $Arguments) {
    # The first run one minute from now, in local time, then every minute without end.
    Register-TaskDefinition (New-MinuteTaskDefinition $Name $Executable $Arguments ([DateTime]::Now.AddMinutes(1)))
}

function Install-ActivationTask([string] $Executable) {
    Register-MinuteTask $script:taskName $Executable ('--activate {0} --quiet' -f $script:agent)
}

function Install-WatchdogTask([string] $Executable) {
    Register-MinuteTask $script:watchdogName $Executable ('--watch {0} --quiet' -f $script:agent)
}

function Unregister-MinuteTask([string] $Name) {
    # A task that is not there is already what the caller wants.
    if ($null -ne (Get-RegisteredTask $Name)) {
        Remove-RegisteredTask $Name
    }
}

function Register-TaskDefinition($Definition) {
    $action = ScheduledTasks\New-ScheduledTaskAction -Execute $Definition.Execute -Argument $Definition.Argument
    # A repetition without an end: some Windows versions reject the cmdlet without a duration
    # and others reject [TimeSpan]::MaxValue as out of range, so the trigger is built with a
    # finite duration that is then cleared. An empty duration is the Task Scheduler's own form
    # of "repeat indefinitely", and the same objects serve Windows PowerShell and PowerShell 7.
    $trigger = ScheduledTasks\New-ScheduledTaskTrigger -Once -At $Definition.StartAt -RepetitionInterval $Definition.RepetitionInterval -RepetitionDuration ([TimeSpan]::FromDays(1))
    $trigger.Repetition.Duration = ''
    $principal = ScheduledTasks\New-ScheduledTaskPrincipal -UserId $Definition.UserId -LogonType $Definition.LogonType -RunLevel $Definition.RunLevel
    $settings = ScheduledTasks\New-ScheduledTaskSettingsSet -AllowStartIfOnBatteries:$Definition.AllowStartIfOnBatteries -DontStopIfGoingOnBatteries:$Definition.DontStopIfGoingOnBatteries -ExecutionTimeLimit $Definition.ExecutionTimeLimit -MultipleInstances $Definition.MultipleInstances
    $null = ScheduledTasks\Register-ScheduledTask -TaskName $Definition.Name -TaskPath $Definition.Path -Action $action -Trigger $trigger -Principal $principal -Settings $settings -Force:$Definition.ReplaceExisting
}

function Get-RegisteredTask([string] $Name) {
    # The task in the root folder, or nothing when there is none; any other failure counts.
    try {
        return ScheduledTasks\Get-ScheduledTask -TaskName $Name -TaskPath '\' -ErrorAction Stop
    } catch {
        if ($_.CategoryInfo.Category -eq [System.Management.Automation.ErrorCategory]::ObjectNotFound) {
            return $null
        }
        throw
    }
}

function Remove-RegisteredTask([string] $Name) {
    ScheduledTasks\Unregister-ScheduledTask -TaskName $Name -TaskPath '\' -Confirm:$false -ErrorAction Stop
}
