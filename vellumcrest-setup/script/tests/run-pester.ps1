# Runs Pester over the given test files or folders and ends with exit code 1 on any failure,
# so that ctest sees the result.
param(
    [Parameter(Mandatory)][string] $PesterModule,
    # Test files or folders, separated by "|".
    [Parameter(Mandatory)][string] $Paths
)
$ErrorActionPreference = 'Stop'
Import-Module $PesterModule -Force
$configuration = New-PesterConfiguration
$configuration.Run.Path = $Paths -split '\|'
$configuration.Run.PassThru = $true
$configuration.Output.Verbosity = 'Detailed'
$configuration.Output.RenderMode = 'Plaintext'
$result = Invoke-Pester -Configuration $configuration
if ($result.Result -ne 'Passed' -or $result.FailedCount -gt 0 -or $result.TotalCount -eq 0) {
    exit 1
}
exit 0
