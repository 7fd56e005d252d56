function Install-Alloy($InstallerProfile) {
    throw 'Installing Alloy is not available in this version of the setup program.'
}
