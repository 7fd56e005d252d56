function ConvertFrom-JsonText([string] $Text) {
    # PowerShell 7 turns strings that look like dates into dates unless told otherwise; Windows
    # PowerShell keeps them as they are. Every string here is read as it was written.
    if ((Microsoft.PowerShell.Core\Get-Command -Name Microsoft.PowerShell.Utility\ConvertFrom-Json).Parameters.ContainsKey('DateKind')) {
        return Microsoft.PowerShell.Utility\ConvertFrom-Json -InputObject $Text -DateKind String
    }
    return Microsoft.PowerShell.Utility\ConvertFrom-Json -InputObject $Text
}
