@{
    RootModule = 'ScheduledTasks.psm1'
    ModuleVersion = '1.0.0'
    GUID = '2d4c7f3a-8a51-4d36-b0b9-5f3e1c7a9e21'
    Description = 'Test stand-in for the ScheduledTasks module, which Wine lacks.'
    RequiredModules = @('VellumcrestTestRecord')
    FunctionsToExport = @('New-ScheduledTaskAction', 'New-ScheduledTaskTrigger', 'New-ScheduledTaskPrincipal',
        'New-ScheduledTaskSettingsSet', 'Register-ScheduledTask', 'Get-ScheduledTask', 'Unregister-ScheduledTask')
}
