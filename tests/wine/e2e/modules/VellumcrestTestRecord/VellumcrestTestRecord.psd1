@{
    RootModule = 'VellumcrestTestRecord.psm1'
    ModuleVersion = '1.0.0'
    GUID = '6f0d4b8e-2b4f-4c41-9a55-0d9c1b7e2a10'
    Description = 'Test support: state and call records of the stand-in modules.'
    FunctionsToExport = @('Get-TestStatePath', 'Write-TestCall', 'Write-TestContext', 'Write-TestError')
}
