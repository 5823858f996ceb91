import QtQuick
import Nerovik.Ui

// On or off; without a change handler it only shows its value.
Rectangle {
    id: track
    property bool value: false
    property bool small: false
    property var changeHandler: null
    width: small ? 40 : 50
    height: small ? 24 : 30
    radius: height / 2
    color: value ? Ui.theme.primary
                 : Ui.theme.tint(Ui.theme.textPrimary, Ui.theme.dark ? 0.24 : 0.12, Ui.theme.card)
    Accessible.role: Accessible.CheckBox
    Accessible.checkable: true
    Accessible.checked: track.value
    Rectangle {
        width: track.height - 4
        height: width
        radius: width / 2
        y: 2
        x: track.value ? track.width - width - 2 : 2
        color: "white"
    }
    MouseArea {
        anchors.fill: parent
        enabled: track.changeHandler !== null
        onClicked: track.changeHandler(!track.value)
    }
}
