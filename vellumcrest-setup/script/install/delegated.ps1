function Install-Delegated($InstallerProfile) {
    throw 'Installing this agent is not available in this version of the setup program.'
}
