function ConvertFrom-JsonText([string] $Text) {
    # PowerShell 7 turns strings that look like dates into dates unless told otherwise; Windows
    # PowerShell keeps them as they are. Every string here is read as it was written.
    if ((Get-Command -Name ConvertFrom-Json).Parameters.ContainsKey('DateKind')) {
        return ConvertFrom-Json -InputObject $Text -DateKind String
    }
    return ConvertFrom-Json -InputObject $Text
}
