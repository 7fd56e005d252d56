BeforeAll {
    . (Join-Path $PSScriptRoot 'support' 'InstallScriptTestSupport.ps1')
    $text = Get-InstallScriptText
}

Describe 'install script template' {
    It 'starts with the two header comment lines and the request parameter' {
        $lines = $text -split "`n"
        $lines[0] | Should -BeExactly '# Executed from the bootstrapper. Configuration arrives as JSON on stdin,'
        $lines[1] | Should -BeExactly '# never as PowerShell source or an enrollment-token command-line argument.'
        $lines[2] | Should -BeExactly 'param($inputData)'
    }

    It 'is made of parts in UTF-8 without a byte-order mark, each line ended by a line feed alone' {
        foreach ($part in Get-InstallScriptPartPaths) {
            $bytes = [System.IO.File]::ReadAllBytes($part)
            $bytes[0] | Should -Not -Be 0xEF -Because $part
            $bytes[-1] | Should -Be 0x0A -Because "$part ends with a line feed"
            $partText = [System.Text.UTF8Encoding]::new($false, $true).GetString($bytes)
            $partText.Contains("`r") | Should -BeFalse -Because $part
        }
    }

    It 'names every part under install/ exactly once' {
        $named = @(Get-InstallScriptPartPaths | ForEach-Object { Split-Path -Leaf $_ })
        $present = @(Get-ChildItem -LiteralPath (Join-Path $PSScriptRoot '..' 'install') -File | ForEach-Object Name)
        ($named | Sort-Object) | Should -Be ($present | Sort-Object)
        ($named | Select-Object -Unique).Count | Should -Be $named.Count
    }

    It 'ends with the entry statement' {
        ($text.TrimEnd("`n") -split "`n")[-1] | Should -BeExactly 'exit (Invoke-SetupRequest $inputData)'
    }

    It 'holds every placeholder only inside single-quoted strings' {
        $tokens = $null
        $parseErrors = $null
        [System.Management.Automation.Language.Parser]::ParseInput($text, [ref] $tokens, [ref] $parseErrors) | Out-Null
        $parseErrors | Should -BeNullOrEmpty
        foreach ($placeholder in '__AGENT_KINDS__', '__CALLBACKS__', '__PAYLOADS__', '__ARCH__', '__TRIPLE_ARCH__', '__VERSION__') {
            $holders = @($tokens | Where-Object { $_.Text.Contains($placeholder) })
            $holders.Count | Should -BeGreaterThan 0 -Because "$placeholder must appear"
            foreach ($token in $holders) {
                $token.Kind | Should -Be ([System.Management.Automation.Language.TokenKind]::StringLiteral) -Because "$placeholder sits in a single-quoted string"
            }
        }
    }
}

Describe 'the payload catalog inside the filled script' {
    It 'is read back whole from its single-quoted string, with the four pinned rows' {
        $catalogText = [System.IO.File]::ReadAllText((Join-Path $PSScriptRoot '..' 'payloads.json'))
        $filled = Get-FilledInstallScript -Catalog $catalogText
        foreach ($placeholder in '__AGENT_KINDS__', '__CALLBACKS__', '__PAYLOADS__', '__ARCH__', '__TRIPLE_ARCH__', '__VERSION__') {
            $filled.Contains($placeholder) | Should -BeFalse -Because "the build sets $placeholder"
        }
        $filled.Contains("'$catalogText'") | Should -BeTrue -Because 'the catalog keeps its lines'
        . (Get-InstallScriptFunctions $filled)
        $script:run = New-SetupRun

        $catalog = Read-PayloadCatalog

        $catalog.PSObject.Properties.Name | Should -Be @('telegraf', 'vector', 'elastic-agent', 'alloy')
        $catalog.telegraf.version | Should -BeExactly '1.40.2'
        $catalog.telegraf.arm64.url | Should -BeExactly 'https://dl.influxdata.com/telegraf/releases/telegraf-1.40.2_windows_arm64.zip'
        $catalog.vector.amd64.url | Should -BeExactly 'https://install.datadoghq.com/vector/0.60.0/vector-0.60.0-x86_64-pc-windows-msvc.zip'
        $catalog.'elastic-agent'.amd64.algorithm | Should -BeExactly 'SHA512'
        $catalog.alloy.amd64.url | Should -BeExactly 'https://github.com/grafana/alloy/releases/download/v1.21.3/alloy-installer-windows-amd64.exe.zip'
    }
}

Describe 'the template as the executable carries it' {
    It 'keeps the two opening comment lines and otherwise the same tokens as the parts, without comments' {
        # Joined with no value to set in, so that every token can be compared with the parts'.
        $carried = Invoke-InstallScriptJoin @()
        $significant = {
            param([string] $Script)
            $tokens = $null
            $parseErrors = $null
            [System.Management.Automation.Language.Parser]::ParseInput($Script, [ref] $tokens, [ref] $parseErrors) | Out-Null
            $parseErrors | Should -BeNullOrEmpty
            ($tokens | Where-Object { $_.Kind -notin 'Comment', 'NewLine' } | ForEach-Object { "$($_.Kind) $($_.Text)" }) -join "`n"
        }

        ($carried -split "`n")[0..2] | Should -Be (($text -split "`n")[0..2])
        $carried.Length | Should -BeLessThan ($text.Length * 0.8)
        (& $significant $carried) | Should -BeExactly (& $significant $text)
    }
}
