# The per-minute scheduled tasks that run the removal executable: the activation task until the
# service runs, and Vector's watchdog. The settings are put together as a plain description, so
# that they can be checked anywhere; one small function hands them to the Task Scheduler.
#
# The tasks run as SYSTEM, so they live in a task folder of their own that only SYSTEM and
# Administrators may change: in the root folder, where standard users may create tasks, another
# account could register a task under the same name first and keep its own rights over what
# registration would then replace. Earlier builds used the root folder; their tasks go when
# found.

function Get-TaskFolderPath {
    return '\Vellumcrest\'
}

function New-MinuteTaskDefinition([string] $Name, [string] $Executable, [string] $Arguments, [DateTime] $StartAt) {
    return [pscustomobject] @{
        Name = $Name
        Path = Get-TaskFolderPath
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
        # Any task of the name has been removed before: one that appeared since is refused.
        ReplaceExisting = $false
    }
}

function Register-MinuteTask([string] $Name, [string] $Executable, [string] $Arguments) {
    Remove-TaskOfName $Name '\'
    Protect-TaskFolder
    # A task already there under the name goes, whoever registered it: registering over it would
    # keep its security, and with it the rights of whoever made it.
    Remove-TaskOfName $Name (Get-TaskFolderPath)
    # The first run one minute from now, in local time, then every minute without end.
    Register-TaskDefinition (New-MinuteTaskDefinition $Name $Executable $Arguments ([DateTime]::Now.AddMinutes(1)))
}

function Remove-TaskOfName([string] $Name, [string] $Path) {
    if ($null -eq (Get-RegisteredTask $Name $Path)) {
        return
    }
    try {
        Remove-RegisteredTask $Name $Path
    } catch {
        throw ('The scheduled task {0}{1} is in the way and cannot be removed: {2}' -f $Path, $Name, $_.Exception.Message)
    }
}

function Install-ActivationTask($Run, [string] $Executable) {
    Register-MinuteTask $Run.TaskName $Executable ('{0} {1} {2}' -f $Run.Callbacks.ActivateOption, $Run.Agent, $Run.Callbacks.QuietOption)
}

function Install-WatchdogTask($Run, [string] $Executable) {
    Register-MinuteTask $Run.WatchdogName $Executable ('{0} {1} {2}' -f $Run.Callbacks.WatchOption, $Run.Agent, $Run.Callbacks.QuietOption)
}

function Unregister-MinuteTask([string] $Name) {
    # In our folder, and in the root folder where earlier builds left it. A task that is not
    # there is already what the caller wants.
    foreach ($path in (Get-TaskFolderPath), '\') {
        if ($null -ne (Get-RegisteredTask $Name $path)) {
            Remove-RegisteredTask $Name $path
        }
    }
}

function Get-TaskScheduler {
    # The Task Scheduler's own scripting object, connected: the ScheduledTasks cmdlets cannot set
    # a folder's security.
    $service = Microsoft.PowerShell.Utility\New-Object -ComObject Schedule.Service
    $service.Connect()
    return $service
}

function Protect-TaskFolder {
    # Our task folder, made if missing, owned by Administrators and with an access list for
    # SYSTEM and Administrators alone; one that exists gets both again, whoever made it. A new
    # folder would otherwise take the root folder's list, which lets standard users create tasks,
    # and a folder's owner may always change its list again, so a folder that stays another
    # account's is refused.
    $security = 'O:BAD:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)'
    $service = Get-TaskScheduler
    $path = Get-TaskFolderPath
    $name = $path.Trim('\')
    try {
        $folder = $service.GetFolder('\' + $name)
    } catch {
        $folder = $service.GetFolder('\').CreateFolder($name, $security)
    }
    try {
        # TASK_DONT_ADD_PRINCIPAL_ACE: no entry for the account that runs this, whose unelevated
        # programs would share it.
        $folder.SetSecurityDescriptor($security, 0x10)
        # OWNER_SECURITY_INFORMATION
        $owner = [string] $folder.GetSecurityDescriptor(1)
    } catch {
        # Named by its code: the scripting object's message text is the system's, in its language.
        $cause = $_.Exception
        while ($null -ne $cause.InnerException) {
            $cause = $cause.InnerException
        }
        throw ('The scheduled task folder {0} cannot be given to Administrators (error 0x{1:X8}).' -f $path, $cause.HResult)
    }
    if ($owner -notmatch '\AO:(BA|S-1-5-32-544)(\z|[DGS]:)') {
        throw ('The scheduled task folder {0} cannot be given to Administrators: its owner stays {1}.' -f $path, $owner)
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

function Get-RegisteredTask([string] $Name, [string] $Path) {
    # The task in the folder, or nothing when there is none; any other failure counts.
    try {
        return ScheduledTasks\Get-ScheduledTask -TaskName $Name -TaskPath $Path -ErrorAction Stop
    } catch {
        if ($_.CategoryInfo.Category -eq [System.Management.Automation.ErrorCategory]::ObjectNotFound) {
            return $null
        }
        throw
    }
}

function Remove-RegisteredTask([string] $Name, [string] $Path) {
    ScheduledTasks\Unregister-ScheduledTask -TaskName $Name -TaskPath $Path -Confirm:$false -ErrorAction Stop
}
