# Executed from the bootstrapper. Configuration arrives as JSON on stdin,
# never as PowerShell source or an enrollment-token command-line argument.
param($inputData)

# One run performs one action (install, activate, uninstall or watch) for one agent kind and
# ends with exit code 0 or 1. Every line the run writes passes through Write-Log, which removes
# the secrets known to the run. Calls that only Windows can make sit in small functions of their
# own, so that the logic around them can be exercised anywhere.

# --- Output and secrets ----------------------------------------------------------------------

function Write-ConsoleLine([string] $Line) {
    # Straight to the process's standard output, not through PowerShell's output pipeline, so
    # that each line reaches the bootstrapper the moment it is written.
    [Console]::Out.WriteLine($Line)
}

function Add-Secret([string] $Value) {
    $script:Secrets.Add($Value)
}

function Write-Log([string] $Text) {
    $line = $Text
    foreach ($secret in $script:Secrets) {
        if (-not [string]::IsNullOrEmpty($secret)) {
            $line = $line.Replace($secret, '[redacted]')
        }
    }
    Write-ConsoleLine $line
}

# --- Agent kinds and the names derived from them ---------------------------------------------

function Get-AgentKind($Key) {
    # Keys match exactly and case-sensitively; anything but a plain string matches nothing.
    if ($Key -isnot [string]) {
        return $null
    }
    switch -CaseSensitive -Exact ($Key) {
        'telegraf' { return @{ Label = 'Telegraf'; ServiceName = 'vellumcrest-telegraf'; Install = 'Install-Collector' } }
        'vector' { return @{ Label = 'Vector'; ServiceName = 'vector'; Install = 'Install-Collector' } }
        'elastic-agent' { return @{ Label = 'Elastic Agent'; ServiceName = 'Elastic Agent'; Install = 'Install-Delegated' } }
        'vellumcrest-agent' { return @{ Label = 'Vellumcrest Agent'; ServiceName = 'vellumcrest-agent'; Install = 'Install-Delegated' } }
        'alloy' { return @{ Label = 'Alloy'; ServiceName = 'Alloy'; Install = 'Install-Alloy' } }
    }
    return $null
}

function Initialize-SetupNames([string] $Agent, $Kind) {
    $script:agent = $Agent
    $script:label = $Kind.Label
    $script:serviceName = $Kind.ServiceName
    $script:taskName = 'Vellumcrest-{0}-activation' -f $Agent
    $script:watchdogName = 'Vellumcrest-{0}-watchdog' -f $Agent
    $script:dataRoot = Join-Path $env:ProgramData 'Vellumcrest'
    $script:programDir = Join-Path (Join-Path $env:ProgramFiles 'Vellumcrest') $Agent
    $script:dataDir = Join-Path $script:dataRoot $Agent
    $script:statePath = Join-Path $script:dataDir 'installation.json'
    # The bootstrapper's own version, recorded for the agent it carries itself.
    $script:setupVersion = '__VERSION__'
}

# --- Windows-only operations -----------------------------------------------------------------

function Enter-SetupLock([string] $Name) {
    # Returns the owned mutex, or nothing when another run holds it. Tried once, without waiting.
    $mutex = New-Object System.Threading.Mutex -ArgumentList $false, $Name
    $owned = $false
    try {
        try {
            $owned = $mutex.WaitOne(0)
        } catch [System.Threading.AbandonedMutexException] {
            # A run that ended without releasing the lock hands it over to this one; refusing it
            # would leave every later run for the kind failing in the same way.
            $owned = $true
        }
    } finally {
        if (-not $owned) {
            $mutex.Dispose()
        }
    }
    if ($owned) {
        return $mutex
    }
    return $null
}

function Exit-SetupLock($Lock) {
    try {
        $Lock.ReleaseMutex()
    } finally {
        $Lock.Dispose()
    }
}

function Set-DirectorySecurity([string] $Path) {
    # Protected from inheritance; full access for LocalSystem and Administrators only, passed on
    # to files and subdirectories; owned by Administrators. Only the access list and the owner
    # are written, so no auditing privilege is needed.
    $security = New-Object System.Security.AccessControl.DirectorySecurity
    $security.SetSecurityDescriptorSddlForm('D:PAI(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)', [System.Security.AccessControl.AccessControlSections]::Access)
    $security.SetOwner((New-Object System.Security.Principal.SecurityIdentifier -ArgumentList 'S-1-5-32-544'))
    (New-Object System.IO.DirectoryInfo -ArgumentList $Path).SetAccessControl($security)
}

function Get-AgentService([string] $Name) {
    Get-Service -Name $Name -ErrorAction SilentlyContinue
}

function Stop-AgentService([string] $Name) {
    # Forcibly, so that services depending on it stop too.
    Stop-Service -Name $Name -Force -ErrorAction Stop
}

# --- Files and directories -------------------------------------------------------------------

function Test-ReparsePoint([string] $Path) {
    # The attributes of the item itself, not of what a link points to; hidden items count too.
    try {
        $attributes = [System.IO.File]::GetAttributes($Path)
    } catch [System.IO.FileNotFoundException], [System.IO.DirectoryNotFoundException] {
        return $false
    }
    return (($attributes -band [System.IO.FileAttributes]::ReparsePoint) -ne 0)
}

function Assert-NoReparsePoint([string] $Path) {
    # From the path up to the root of its volume: a junction or link anywhere on the way could
    # redirect the access control change that follows to another directory.
    $current = $Path
    while (-not [string]::IsNullOrEmpty($current)) {
        if (Test-ReparsePoint $current) {
            throw 'Setup paths must not contain junctions or symbolic links.'
        }
        $parent = [System.IO.Path]::GetDirectoryName($current)
        if ($parent -eq $current) {
            break
        }
        $current = $parent
    }
}

function Protect-Directory([string] $Path) {
    Assert-NoReparsePoint $Path
    $null = [System.IO.Directory]::CreateDirectory($Path)
    Set-DirectorySecurity $Path
}

function Move-FileReplacing([string] $Source, [string] $Destination) {
    if ([System.IO.File]::Exists($Destination)) {
        [System.IO.File]::Replace($Source, $Destination, [System.Management.Automation.Language.NullString]::Value)
    } else {
        [System.IO.File]::Move($Source, $Destination)
    }
}

function Write-Private([string] $Path, [string] $Text) {
    # Written beside the target and moved over it, so that a reader never sees half a file. The
    # new file takes the access control of its protected directory.
    $temporary = '{0}.{1}.new' -f $Path, [guid]::NewGuid().ToString('N')
    try {
        [System.IO.File]::WriteAllText($temporary, $Text, (New-Object System.Text.UTF8Encoding -ArgumentList $false))
        Move-FileReplacing $temporary $Path
    } finally {
        if ([System.IO.File]::Exists($temporary)) {
            [System.IO.File]::Delete($temporary)
        }
    }
}

# --- Native commands -------------------------------------------------------------------------

function Invoke-Checked([string] $FilePath, [string[]] $ArgumentList) {
    # Resolved first, so that a missing program fails here instead of leaving an exit code of
    # an earlier command to be judged.
    $command = @(Get-Command -Name $FilePath -CommandType Application -ErrorAction Stop)[0]
    # Windows PowerShell wraps every standard-error line of a native command as an error record,
    # even when the command succeeds; those lines are logged and never end the run. The command
    # is judged by its exit code alone.
    $previousPreference = $ErrorActionPreference
    $ErrorActionPreference = 'Continue'
    try {
        & $command.Path @ArgumentList 2>&1 | ForEach-Object { Write-Log ([string] $_) }
        $exitCode = $LASTEXITCODE
    } finally {
        $ErrorActionPreference = $previousPreference
    }
    if ($exitCode -ne 0) {
        throw ('A required operation failed (exit {0}).' -f $exitCode)
    }
}

# --- Installation receipt --------------------------------------------------------------------

function Read-State {
    if (-not (Test-Path -LiteralPath $script:statePath)) {
        return $null
    }
    $state = ConvertFrom-Json -InputObject ([System.IO.File]::ReadAllText($script:statePath))
    # An empty or non-object receipt must not pass for a missing one: it would hide an
    # installation that this installer owns.
    if ($state -isnot [System.Management.Automation.PSCustomObject]) {
        throw 'The installation receipt is malformed.'
    }
    $token = $state.PSObject.Properties['token']
    if ($null -ne $token) {
        Add-Secret ([string] $token.Value)
    }
    return $state
}

function Save-State($Record) {
    Write-Private $script:statePath (ConvertTo-Json -InputObject $Record -Depth 8 -Compress)
}

# --- Server agent endpoints ------------------------------------------------------------------

function Get-ServerBase([string] $AgentUrl) {
    return $AgentUrl.TrimEnd('/')
}

function Get-ResponseText($Response) {
    # JSON travels as UTF-8; decoding the raw bytes keeps non-ASCII text intact whatever charset
    # the answer declares.
    $text = [System.Text.Encoding]::UTF8.GetString($Response.RawContentStream.ToArray())
    return $text.TrimStart([char] 0xFEFF)
}

function Read-ErrorResponseBody($Response) {
    try {
        if ($Response -is [System.Net.WebResponse]) {
            # Windows PowerShell: the HttpWebResponse of a WebException.
            $stream = $Response.GetResponseStream()
            if ($stream.CanSeek) {
                $stream.Position = 0
            }
            $reader = New-Object System.IO.StreamReader -ArgumentList $stream, ([System.Text.Encoding]::UTF8)
            try {
                return $reader.ReadToEnd()
            } finally {
                $reader.Dispose()
            }
        }
        # PowerShell 7: the HttpResponseMessage of an HttpResponseException.
        return $Response.Content.ReadAsStringAsync().GetAwaiter().GetResult()
    } catch {
        return $null
    }
}

function Get-WebErrorAnswer($ErrorRecord) {
    # The status and body of an error answer; status 0 and no body when no answer came (a
    # time-out, a refused connection, a name that does not resolve).
    $status = 0
    $body = $null
    $exception = $ErrorRecord.Exception
    while ($null -ne $exception) {
        $responseProperty = $exception.PSObject.Properties['Response']
        if ($null -ne $responseProperty -and $null -ne $responseProperty.Value) {
            $status = [int] $responseProperty.Value.StatusCode
            $body = Read-ErrorResponseBody $responseProperty.Value
            break
        }
        $exception = $exception.InnerException
    }
    if ($status -ne 0 -and [string]::IsNullOrEmpty($body) -and $null -ne $ErrorRecord.ErrorDetails) {
        # PowerShell 7 has usually read the body already and keeps it with the error record.
        $body = $ErrorRecord.ErrorDetails.Message
    }
    return [pscustomobject] @{ Status = $status; Body = $body }
}

function Invoke-Enrollment($InstallerProfile, [string] $VersionField, [string] $Version) {
    # Spends one use of the enrollment token. A refused request fails with the web client's
    # message; the answer is returned as parsed JSON for the caller to validate.
    $body = [ordered] @{
        hostname = [System.Net.Dns]::GetHostName()
        os = 'windows'
        arch = '__TRIPLE_ARCH__'
    }
    $body[$VersionField] = $Version
    $uri = '{0}/agent/v1/{1}/enroll' -f (Get-ServerBase $InstallerProfile.agent_url), $script:agent
    $headers = @{
        Authorization = 'Bearer ' + $InstallerProfile.enrollment_token
        Accept = 'application/json'
    }
    $content = [System.Text.Encoding]::UTF8.GetBytes((ConvertTo-Json -InputObject $body -Compress))
    $response = Invoke-WebRequest -Uri $uri -Method Post -Headers $headers -ContentType 'application/json' -Body $content -TimeoutSec 60 -UseBasicParsing
    return ConvertFrom-Json -InputObject (Get-ResponseText $response)
}

function Invoke-ConfigProbe([string] $Url, [string] $Token, [string] $UserAgent) {
    # Status 200 when the configuration is ready; otherwise the status of an error answer with
    # its body, or 0 when there was no error answer (a success other than 200 included).
    $headers = @{ Authorization = 'Bearer ' + $Token }
    try {
        $response = Invoke-WebRequest -Uri $Url -Method Get -Headers $headers -UserAgent $UserAgent -TimeoutSec 20 -UseBasicParsing
    } catch {
        return Get-WebErrorAnswer $_
    }
    $status = 0
    if ([int] $response.StatusCode -eq 200) {
        $status = 200
    }
    return [pscustomobject] @{ Status = $status; Body = $null }
}

# --- Payloads --------------------------------------------------------------------------------

function Read-PayloadCatalog {
    return ConvertFrom-Json -InputObject '__PAYLOADS__'
}

function Get-PayloadArchitecture([string] $Kind) {
    if ($Kind -ne 'vector' -and $Kind -ne 'alloy') {
        return '__ARCH__'
    }
    # Vector and Alloy publish x64 Windows builds only.
    if ('__ARCH__' -eq 'arm64') {
        Write-Log ('{0} uses its upstream x64 build through Windows 11 emulation.' -f $script:label)
    }
    return 'amd64'
}

function Get-PayloadEntry([string] $Kind, [string] $Arch) {
    # Refuses an entry without a well-formed digest before anything is downloaded.
    $digestLengths = @{ SHA256 = 64; SHA512 = 128 }
    $entry = $null
    $kindEntry = $script:payloads.PSObject.Properties[$Kind]
    if ($null -ne $kindEntry) {
        $archEntry = $kindEntry.Value.PSObject.Properties[$Arch]
        if ($null -ne $archEntry) {
            $entry = $archEntry.Value
        }
    }
    $usable = $null -ne $entry -and
        $null -ne $kindEntry.Value.PSObject.Properties['version'] -and $kindEntry.Value.version -is [string] -and $kindEntry.Value.version -ne '' -and
        $null -ne $entry.PSObject.Properties['url'] -and $entry.url -is [string] -and $entry.url -ne '' -and
        $null -ne $entry.PSObject.Properties['algorithm'] -and $entry.algorithm -is [string] -and $digestLengths.ContainsKey($entry.algorithm) -and
        $null -ne $entry.PSObject.Properties['hash'] -and $entry.hash -is [string] -and
        $entry.hash -match ('^[0-9A-Fa-f]{{{0}}}\z' -f $digestLengths[$entry.algorithm])
    if (-not $usable) {
        throw ('The payload catalog holds no usable {0} archive for {1}.' -f $Arch, $script:label)
    }
    return [pscustomobject] @{
        Version = $kindEntry.Value.version
        Url = $entry.url
        Algorithm = $entry.algorithm
        Hash = $entry.hash
    }
}

function Test-FileDigest([string] $Path, [string] $Algorithm, [string] $Expected) {
    if (-not [System.IO.File]::Exists($Path)) {
        return $false
    }
    $actual = (Get-FileHash -LiteralPath $Path -Algorithm $Algorithm).Hash
    return [string]::Equals($actual, $Expected, [System.StringComparison]::OrdinalIgnoreCase)
}

function Save-Download([string] $Url, [string] $Path) {
    Invoke-WebRequest -Uri $Url -OutFile $Path -TimeoutSec 600 -UseBasicParsing
}

function Get-AgentExecutableName([string] $Kind) {
    if ($Kind -eq 'alloy') {
        return 'alloy-installer-windows-amd64.exe'
    }
    return '{0}.exe' -f $Kind
}

function Find-AgentExecutable([string] $Kind, [string] $Staging) {
    $name = Get-AgentExecutableName $Kind
    if ($Kind -eq 'elastic-agent') {
        # The launcher at the distribution root; the versioned copy below its data folder does
        # not count.
        $found = @(Get-ChildItem -LiteralPath $Staging -Directory -Force |
            ForEach-Object { Join-Path $_.FullName $name } |
            Where-Object { Test-Path -LiteralPath $_ -PathType Leaf } |
            ForEach-Object { Get-Item -LiteralPath $_ -Force })
    } else {
        $found = @(Get-ChildItem -LiteralPath $Staging -Recurse -File -Force | Where-Object { $_.Name -eq $name })
    }
    if ($found.Count -ne 1) {
        throw 'The upstream archive does not contain exactly one agent executable.'
    }
    return $found[0]
}

function Remove-Staging([string] $Staging) {
    if (Test-Path -LiteralPath $Staging) {
        Remove-Item -LiteralPath $Staging -Recurse -Force
    }
}

function Get-Payload([string] $Kind) {
    $arch = Get-PayloadArchitecture $Kind
    $entry = Get-PayloadEntry $Kind $arch
    $archive = Join-Path $script:dataDir ('{0}-{1}-{2}.zip' -f $Kind, $entry.Version, $arch)

    # A repeated install or a repair needs no network while the cached archive matches.
    if (-not (Test-FileDigest $archive $entry.Algorithm $entry.Hash)) {
        Write-Log ('Downloading {0} {1}...' -f $Kind, $entry.Version)
        $partial = $archive + '.partial'
        try {
            Save-Download $entry.Url $partial
            if (-not (Test-FileDigest $partial $entry.Algorithm $entry.Hash)) {
                throw 'The downloaded archive failed checksum verification.'
            }
            Move-FileReplacing $partial $archive
        } finally {
            if ([System.IO.File]::Exists($partial)) {
                [System.IO.File]::Delete($partial)
            }
        }
    }
    Write-Log 'Verified the archive checksum.'

    # Unpacked only after verification, and only inside the protected data directory.
    $staging = Join-Path $script:dataDir 'extract'
    Remove-Staging $staging
    Expand-Archive -LiteralPath $archive -DestinationPath $staging -Force
    $extracted = Find-AgentExecutable $Kind $staging

    $versionDir = Join-Path $script:programDir $entry.Version
    $null = [System.IO.Directory]::CreateDirectory($versionDir)
    $target = Join-Path $versionDir (Get-AgentExecutableName $Kind)
    if ($Kind -eq 'elastic-agent') {
        # Elastic's own installer needs the complete distribution beside its launcher.
        Get-ChildItem -LiteralPath $extracted.DirectoryName -Force |
            Copy-Item -Destination $versionDir -Recurse -Force
    } else {
        # The running service is stopped, and the file replaced, only when the content changed.
        $extractedHash = (Get-FileHash -LiteralPath $extracted.FullName -Algorithm SHA256).Hash
        if (-not (Test-FileDigest $target 'SHA256' $extractedHash)) {
            if ($Kind -ne 'alloy' -and $null -ne (Get-AgentService $script:serviceName)) {
                Stop-AgentService $script:serviceName
            }
            Copy-Item -LiteralPath $extracted.FullName -Destination $target -Force
        }
        # Licence texts travel with the binary; example configurations and the rest stay behind.
        Get-ChildItem -LiteralPath $staging -Recurse -File -Force |
            Where-Object { $_.Name -match '^(LICENSE|NOTICE|COPYING)' } |
            ForEach-Object { Copy-Item -LiteralPath $_.FullName -Destination (Join-Path $versionDir $_.Name) -Force }
    }
    Remove-Staging $staging
    return $target
}

# --- Actions ---------------------------------------------------------------------------------

function Stop-UnavailableAction([string] $Name) {
    throw ('{0} is not available in this version of the setup program.' -f $Name)
}

function Install-Collector($InstallerProfile) {
    Stop-UnavailableAction 'Installing Telegraf and Vector'
}

function Install-Alloy($InstallerProfile) {
    Stop-UnavailableAction 'Installing Alloy'
}

function Install-Delegated($InstallerProfile) {
    Stop-UnavailableAction 'Installing this agent'
}

function Activate($State) {
    Stop-UnavailableAction 'Activation'
}

function Remove-Agent([bool] $Purge) {
    Stop-UnavailableAction 'Removal'
}

function Watch-Service {
    Stop-UnavailableAction 'Watching the service'
}

# --- Entry -----------------------------------------------------------------------------------

function Invoke-SetupRequest($Request) {
    # Returns the exit code. Failures end in the same two lines, whatever raised them.
    Set-StrictMode -Version Latest
    $ErrorActionPreference = 'Stop'
    $ProgressPreference = 'SilentlyContinue'
    $script:Secrets = New-Object 'System.Collections.Generic.List[string]'
    $lock = $null
    try {
        [Console]::OutputEncoding = New-Object System.Text.UTF8Encoding -ArgumentList $false
        [System.Net.ServicePointManager]::SecurityProtocol = [System.Net.ServicePointManager]::SecurityProtocol -bor [System.Net.SecurityProtocolType]::Tls12

        $agent = $Request.agent
        $kind = Get-AgentKind $agent
        if ($null -eq $kind) {
            throw 'Unknown agent kind.'
        }
        Initialize-SetupNames $agent $kind

        $action = $Request.action
        if ($action -isnot [string]) {
            $action = $null
        }
        # The watchdog runs beside any other run for the kind: no lock, no catalog, no banner.
        if ($action -ceq 'watch') {
            $null = Watch-Service
            return 0
        }

        $script:payloads = Read-PayloadCatalog
        $lock = Enter-SetupLock ('Global\Vellumcrest-Setup-{0}' -f $agent)
        if ($null -eq $lock) {
            throw 'Another setup operation is already running for this agent.'
        }
        Protect-Directory $script:dataRoot
        Protect-Directory $script:dataDir
        $null = [System.IO.Directory]::CreateDirectory($script:programDir)
        Write-Log ('{0} setup for Windows {1}.' -f $script:label, '__ARCH__')

        if ($action -ceq 'install') {
            $installerProfile = $Request.profile
            Add-Secret ([string] $installerProfile.enrollment_token)
            $null = & $kind.Install $installerProfile
        } elseif ($action -ceq 'activate') {
            $null = Activate (Read-State)
        } elseif ($action -ceq 'uninstall') {
            $null = Remove-Agent ([bool] $Request.purge)
        } else {
            throw 'Unknown setup operation.'
        }
        Write-Log 'Setup finished.'
        return 0
    } catch {
        Write-Log ('Setup failed: {0}' -f $_.Exception.Message)
        Write-Log 'Correct the problem and run the same installer again. Existing enrollment state is retained.'
        return 1
    } finally {
        if ($null -ne $lock) {
            Exit-SetupLock $lock
        }
    }
}

exit (Invoke-SetupRequest $inputData)
