BeforeAll {
    Import-Module (Join-Path $PSScriptRoot 'Ps51Syntax.psm1') -Force
    . (Join-Path $PSScriptRoot 'support' 'InstallScriptTestSupport.ps1')
}

Describe 'Windows PowerShell 5.1 syntax' {
    It 'the install script uses only 5.1 syntax' {
        Get-Ps51SyntaxProblem -Text (Get-InstallScriptText) | Should -BeNullOrEmpty
    }

    It 'rejects <Name>' -TestCases @(
        @{ Name = 'the ternary operator'; Text = '$a = $true ? 1 : 2' }
        @{ Name = 'null coalescing'; Text = '$a = $b ?? 1' }
        @{ Name = 'null-coalescing assignment'; Text = '$a ??= 1' }
        @{ Name = 'null-conditional member access'; Text = '${a}?.Length' }
        @{ Name = 'null-conditional index'; Text = '${a}?[0]' }
        @{ Name = 'an && chain'; Text = 'Get-Item . && Get-Item .' }
        @{ Name = 'an || chain'; Text = 'Get-Item . || Get-Item .' }
        @{ Name = 'a clean block'; Text = 'function f { process { 1 } clean { 2 } }' }
        @{ Name = 'the background operator'; Text = 'Get-Item . &' }
        @{ Name = 'a binary literal'; Text = '$a = 0b1010' }
        @{ Name = 'an unsigned suffix'; Text = '$a = 5u' }
        @{ Name = 'a byte suffix'; Text = '$a = 0x1Fuy' }
        @{ Name = 'a bigint suffix'; Text = '$a = 12n' }
        @{ Name = 'a unicode escape'; Text = '$a = "`u{2713}"' }
    ) {
        param($Name, $Text)
        Get-Ps51SyntaxProblem -Text $Text | Should -Not -BeNullOrEmpty
    }

    It 'accepts 5.1 syntax that looks alike' {
        $text = @'
$a = if ($b) { 1 } else { 2 }
$c = 10kb + 5l + 1.5d + 0x1F
$d = "`n$($a)?"
$e = $a -and $c
class Holder { [string] $Name }
Get-Item . | ForEach-Object { $_ } -ErrorAction SilentlyContinue
'@
        Get-Ps51SyntaxProblem -Text $text | Should -BeNullOrEmpty
    }
}
