function Activate($State) {
    throw 'Activation is not available in this version of the setup program.'
}

function Watch-Service {
    throw 'Watching the service is not available in this version of the setup program.'
}
