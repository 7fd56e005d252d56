function Install-Collector($InstallerProfile) {
    throw 'Installing Telegraf and Vector is not available in this version of the setup program.'
}
