# What the test modules share: where they keep their state and how they record a call. The
# end-to-end tests read these files from the Linux side of the prefix.
$script:StateRoot = Join-Path $env:ProgramData 'VellumcrestTest'

function Get-TestStatePath([string] $Name) {
    $null = [System.IO.Directory]::CreateDirectory($script:StateRoot)
    return Join-Path $script:StateRoot $Name
}

function Write-TestCall([string] $Command, [System.Collections.IDictionary] $Parameters) {
    $recorded = [ordered]@{}
    foreach ($key in $Parameters.Keys) {
        $recorded[$key] = ConvertTo-RecordValue $Parameters[$key]
    }
    $line = [ordered]@{ command = $Command; parameters = $recorded } | ConvertTo-Json -Compress -Depth 6
    [System.IO.File]::AppendAllText((Get-TestStatePath 'calls.jsonl'), $line + "`n")
}

function Write-TestContext {
    # What the run's PowerShell was started with: its working folder, the folder variables of
    # its environment, the whole environment and its execution policy.
    $context = [ordered]@{ working_directory = [System.Environment]::CurrentDirectory; execution_policy = [string] (Get-ExecutionPolicy) }
    foreach ($name in 'ProgramFiles', 'ProgramData', 'PSModulePath', 'TEMP', 'TMP') {
        $context[$name] = [System.Environment]::GetEnvironmentVariable($name)
    }
    # The whole environment too, each name as the process has it.
    $environment = [ordered]@{}
    foreach ($entry in [System.Environment]::GetEnvironmentVariables().GetEnumerator()) {
        $environment[[string] $entry.Key] = [string] $entry.Value
    }
    $context['environment'] = $environment
    [System.IO.File]::WriteAllText((Get-TestStatePath 'context.json'), ($context | ConvertTo-Json -Compress))
}

function ConvertTo-RecordValue($Value) {
    if ($null -eq $Value) { return $null }
    if ($Value -is [switch]) { return $Value.IsPresent }
    if ($Value -is [datetime]) { return $Value.ToString('o') }
    if ($Value -is [timespan]) { return $Value.ToString() }
    if ($Value -is [string] -or $Value -is [bool] -or $Value.GetType().IsPrimitive -or $Value -is [enum]) {
        return [string] $Value
    }
    if ($Value -is [System.Collections.IDictionary]) {
        $copy = [ordered]@{}
        foreach ($key in $Value.Keys) { $copy[[string] $key] = ConvertTo-RecordValue $Value[$key] }
        return $copy
    }
    if ($Value -is [System.Collections.IEnumerable]) {
        return @($Value | ForEach-Object { ConvertTo-RecordValue $_ })
    }
    $copy = [ordered]@{}
    foreach ($property in $Value.PSObject.Properties) { $copy[$property.Name] = ConvertTo-RecordValue $property.Value }
    return $copy
}

function Write-TestError($Cmdlet, [string] $Message, [string] $ErrorId) {
    # Behaves like a cmdlet's error: -ErrorAction first, else the caller's preference (a module
    # function does not see the caller's preference on its own).
    $action = $Cmdlet.MyInvocation.BoundParameters['ErrorAction']
    if ($null -eq $action) { $action = $Cmdlet.GetVariableValue('ErrorActionPreference') }
    $record = New-Object System.Management.Automation.ErrorRecord -ArgumentList (
        (New-Object System.Exception -ArgumentList $Message), $ErrorId,
        [System.Management.Automation.ErrorCategory]::ObjectNotFound, $null)
    switch ([string] $action) {
        'SilentlyContinue' { return }
        'Ignore' { return }
        'Stop' { $Cmdlet.ThrowTerminatingError($record) }
        default { $Cmdlet.WriteError($record) }
    }
}

Export-ModuleMember -Function Get-TestStatePath, Write-TestCall, Write-TestContext, Write-TestError
