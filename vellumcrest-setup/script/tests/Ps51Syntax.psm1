# Finds syntax that Windows PowerShell 5.1 does not have. The install script runs on 5.1 but is
# tested under PowerShell 7, whose parser accepts all of these; this check keeps the script
# within the older language.

Set-StrictMode -Version Latest

function Get-Ps51SyntaxProblem {
    [CmdletBinding()]
    param(
        [Parameter(Mandatory, ParameterSetName = 'Path')][string] $Path,
        [Parameter(Mandatory, ParameterSetName = 'Text')][string] $Text
    )
    $tokens = $null
    $parseErrors = $null
    if ($PSCmdlet.ParameterSetName -eq 'Path') {
        $ast = [System.Management.Automation.Language.Parser]::ParseFile($Path, [ref] $tokens, [ref] $parseErrors)
    } else {
        $ast = [System.Management.Automation.Language.Parser]::ParseInput($Text, [ref] $tokens, [ref] $parseErrors)
    }
    $problems = [System.Collections.Generic.List[string]]::new()
    foreach ($parseError in $parseErrors) {
        $problems.Add("line $($parseError.Extent.StartLineNumber): parse error: $($parseError.Message)")
    }

    $nodeChecks = @(
        @{ Name = 'ternary operator'; Test = { param($n) $n -is [System.Management.Automation.Language.TernaryExpressionAst] } }
        @{ Name = 'pipeline chain (&& or ||)'; Test = { param($n) $n -is [System.Management.Automation.Language.PipelineChainAst] } }
        @{ Name = 'null-coalescing operator ??'; Test = {
                param($n) $n -is [System.Management.Automation.Language.BinaryExpressionAst] -and
                $n.Operator -eq [System.Management.Automation.Language.TokenKind]::QuestionQuestion } }
        @{ Name = 'null-coalescing assignment ??='; Test = {
                param($n) $n -is [System.Management.Automation.Language.AssignmentStatementAst] -and
                $n.Operator -eq [System.Management.Automation.Language.TokenKind]::QuestionQuestionEquals } }
        @{ Name = 'null-conditional member access ?.'; Test = {
                param($n) $n -is [System.Management.Automation.Language.MemberExpressionAst] -and $n.NullConditional } }
        @{ Name = 'null-conditional index ?[]'; Test = {
                param($n) $n -is [System.Management.Automation.Language.IndexExpressionAst] -and $n.NullConditional } }
        @{ Name = 'background operator &'; Test = {
                param($n) $n -is [System.Management.Automation.Language.PipelineBaseAst] -and
                $n.PSObject.Properties['Background'] -and $n.Background } }
        @{ Name = 'clean block'; Test = {
                param($n) $n -is [System.Management.Automation.Language.ScriptBlockAst] -and $null -ne $n.CleanBlock } }
    )
    foreach ($check in $nodeChecks) {
        $found = $ast.FindAll($check.Test, $true)
        foreach ($node in $found) {
            $problems.Add("line $($node.Extent.StartLineNumber): $($check.Name)")
        }
    }

    foreach ($token in $tokens) {
        if ($token.Kind -eq [System.Management.Automation.Language.TokenKind]::Number) {
            # 5.1 knows the suffixes l and d and the multipliers kb to pb, but not binary literals
            # or the integer type suffixes that came later.
            if ($token.Text -match '^0[bB]' -or $token.Text -match '(?i)^(0x[0-9a-f]+|[0-9.e+-]+)(uy|us|ul|u|y|s|n)(kb|mb|gb|tb|pb)?$') {
                $problems.Add("line $($token.Extent.StartLineNumber): numeric literal $($token.Text)")
            }
        }
        if ($token.Kind -eq [System.Management.Automation.Language.TokenKind]::StringExpandable -and $token.Text -match '`u\{') {
            $problems.Add("line $($token.Extent.StartLineNumber): unicode escape ``u{}")
        }
    }
    return , $problems.ToArray()
}

Export-ModuleMember -Function Get-Ps51SyntaxProblem
