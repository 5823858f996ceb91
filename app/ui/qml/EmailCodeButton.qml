import QtQuick
import Nerovik.Ui

// The e-mail code button: "Get code", or the seconds left of the wait followed by "s". Taps
// only when the wait is over and no action of the page runs; never a spinner.
PxButton {
    objectName: "codeButton"
    property bool forReset: false
    style: "primary"
    implicitHeight: 32
    labelSize: 12.5
    horizontalPadding: 12
    label: Ui.signIn.countdown > 0 ? Ui.signIn.countdown + "s" : Ui.texts.signIn.getCode
    enabled: Ui.signIn.codeButtonEnabled
    onTapped: Ui.signIn.sendEmailCode(forReset)
}
