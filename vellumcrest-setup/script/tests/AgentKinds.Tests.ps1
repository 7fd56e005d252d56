BeforeAll {
    . (Join-Path $PSScriptRoot 'support' 'InstallScriptTestSupport.ps1')
    # The product's kind table, as checked in.
    $script:kinds = @(([System.IO.File]::ReadAllText((Get-AgentKindTablePath)) | ConvertFrom-Json).kinds)
    $script:scriptText = Get-InstallScriptText
    . (Get-InstallScriptFunctions (Get-FilledInstallScript))
    $script:run = New-SetupRun
}

Describe 'the kind table the script reads' {
    It 'is the bootstrapper''s, one row per kind in the order of their values' {
        $script:kinds.Key | Should -Be @('telegraf', 'vector', 'elastic-agent', 'vellumcrest-agent', 'alloy')
        foreach ($row in $script:kinds) {
            (Get-AgentKind $row.Key).ServiceName | Should -BeExactly $row.ServiceName
        }
    }

    It 'holds every fact the script reads of a kind, in every row' {
        # $Run.Kind.Name, $kind.Name and (Get-AgentKind ...).Name across the parts.
        $read = [regex]::Matches($script:scriptText, '(?i)(?:\$(?:script:)?(?:run\.)?kind|\(Get-AgentKind [^)]*\))\.([A-Za-z0-9]+)') |
            ForEach-Object { $_.Groups[1].Value } | Sort-Object -Unique
        $read.Count | Should -BeGreaterThan 10
        foreach ($row in $script:kinds) {
            $facts = $row.PSObject.Properties.Name
            foreach ($name in $read) {
                $facts | Should -Contain $name -Because "the script reads $name of $($row.Key)"
            }
        }
    }

    It 'names a driver the script has, with an install and a removal, for each kind' {
        foreach ($row in $script:kinds) {
            $driver = Get-KindDriver $row
            $driver.Install | Should -BeOfType [scriptblock] -Because $row.Key
            $driver.Remove | Should -BeOfType [scriptblock] -Because $row.Key
        }
        { Get-KindDriver ([pscustomobject] @{ Driver = 'Collector' }) } | Should -Throw -ExpectedMessage 'Unknown agent driver.'
    }

    It 'is the only place of the script that names a kind: no part holds a kind key as a string' {
        $keys = $script:kinds.Key
        foreach ($part in Get-InstallScriptPartPaths) {
            $tokens = $null
            $parseErrors = $null
            [System.Management.Automation.Language.Parser]::ParseFile($part, [ref] $tokens, [ref] $parseErrors) | Out-Null
            $named = @($tokens | Where-Object { $_ -is [System.Management.Automation.Language.StringToken] -and $keys -ccontains $_.Value })
            $named | ForEach-Object { $_.Extent.Text } | Should -BeNullOrEmpty -Because (Split-Path -Leaf $part)
        }
    }

    It 'gives the collectors'' and Alloy''s credential prefixes from the rows' {
        Test-CollectorToken 'vct_abc' | Should -BeTrue
        Test-CollectorToken 'VCV_abc-1' | Should -BeTrue
        Test-CollectorToken 'vca_abc' | Should -BeFalse
        Test-CollectorToken 'vct_' | Should -BeFalse
        Test-AlloyToken 'vca_x' | Should -BeTrue
        Test-AlloyToken 'vct_x' | Should -BeFalse
    }
}
