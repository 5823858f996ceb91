import QtQuick
import Nerovik.Ui

// The eye toggle of the password fields: one flip shows or hides every password field of the
// page.
Item {
    id: eye
    objectName: "passwordEye"
    width: 32
    height: 32
    readonly property bool hidden: Ui.signIn.obscurePassword
    AppIcon {
        anchors.centerIn: parent
        name: eye.hidden ? "visibility" : "visibility_off"
        size: 16
        color: Ui.theme.textSecondary
    }
    MouseArea {
        id: mouse
        anchors.fill: parent
        hoverEnabled: true
        cursorShape: Qt.PointingHandCursor
        onClicked: Ui.signIn.obscurePassword = !eye.hidden
    }
    Rectangle {
        visible: mouse.containsMouse
        color: Ui.theme.toastBackground
        radius: 6
        width: tip.implicitWidth + 12
        height: tip.implicitHeight + 8
        anchors.bottom: parent.top
        anchors.bottomMargin: 4
        anchors.right: parent.right
        z: 10
        Text {
            id: tip
            anchors.centerIn: parent
            text: eye.hidden ? Ui.texts.signIn.showPassword : Ui.texts.signIn.hidePassword
            color: Ui.theme.textPrimary
            font.pointSize: (11.5) * Ui.theme.textPoints
        }
    }
}
