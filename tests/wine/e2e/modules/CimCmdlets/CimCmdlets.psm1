# Stand-in for Get-CimInstance, which fails under Wine and breaks later cmdlets of the same
# process. It answers the one query the install script makes, Win32_Service by name, from the
# service manager and the process list, and records each query.
Import-Module VellumcrestTestRecord

$script:StateNames = @{
    'Running' = 'Running'; 'Stopped' = 'Stopped'; 'StartPending' = 'Start Pending'; 'StopPending' = 'Stop Pending'
    'Paused' = 'Paused'; 'PausePending' = 'Pause Pending'; 'ContinuePending' = 'Continue Pending'
}

function Get-ServiceProcessId([string] $Name, [string] $ImagePath) {
    # Wine gives no process identifier per service: the process that runs the service's program
    # stands for it.
    $program = $ImagePath
    if ($program.StartsWith('"')) { $program = $program.Substring(1, $program.IndexOf('"', 1) - 1) }
    else { $program = ($program -split ' ')[0] }
    foreach ($process in Get-Process -ErrorAction SilentlyContinue) {
        $path = $null
        try { $path = $process.Path } catch { }
        if ($null -ne $path -and [string]::Equals($path, $program, [System.StringComparison]::OrdinalIgnoreCase)) {
            return [uint32] $process.Id
        }
    }
    return [uint32] 0
}

function Get-CimInstance {
    [CmdletBinding()]
    param([Parameter(Position = 0)] [string] $ClassName, [string] $Filter, [string] $Query, [string] $Namespace)
    Write-TestCall 'Get-CimInstance' $PSBoundParameters
    $class = $ClassName
    $name = $null
    if ($Query) {
        if ($Query -match '(?i)from\s+(\w+)') { $class = $Matches[1] }
        if ($Query -match "(?i)name\s*=\s*['""]([^'""]*)['""]") { $name = $Matches[1] }
    } elseif ($Filter -match "(?i)name\s*=\s*['""]([^'""]*)['""]") {
        $name = $Matches[1]
    }
    if ($class -ne 'Win32_Service') {
        Write-TestError $PSCmdlet "The test stand-in answers only Win32_Service queries, not '$class'." 'NotSupported'
        return
    }
    foreach ($service in Get-Service -ErrorAction SilentlyContinue) {
        if ($null -ne $name -and $service.Name -ne $name) { continue }
        $key = 'HKLM:\SYSTEM\CurrentControlSet\Services\' + $service.Name
        $imagePath = [string] (Get-ItemProperty -LiteralPath $key -Name ImagePath -ErrorAction SilentlyContinue).ImagePath
        $state = $script:StateNames[[string] $service.Status]
        $processId = [uint32] 0
        if ($state -ne 'Stopped' -and $imagePath) { $processId = Get-ServiceProcessId $service.Name $imagePath }
        [pscustomobject]@{
            Name = $service.Name; DisplayName = $service.DisplayName; State = $state
            ProcessId = $processId; PathName = $imagePath; StartMode = [string] $service.StartType
        }
    }
}

Export-ModuleMember -Function Get-CimInstance
