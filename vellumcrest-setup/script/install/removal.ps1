function Remove-Agent([bool] $Purge) {
    throw 'Removal is not available in this version of the setup program.'
}
