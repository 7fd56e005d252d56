@{
    RootModule = 'CimCmdlets.psm1'
    ModuleVersion = '99.0.0'
    GUID = '9b1e0c42-6d7a-4f0e-8c3b-7a2d5e4f1c33'
    Description = 'Test stand-in for Get-CimInstance of services, which fails under Wine.'
    RequiredModules = @('VellumcrestTestRecord')
    FunctionsToExport = @('Get-CimInstance')
}
