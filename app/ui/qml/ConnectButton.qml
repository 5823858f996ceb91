import QtQuick
import Nerovik.Ui

// The round connect button: blue while connected, outlined while off, turning while connecting.
Item {
    id: button
    objectName: "connectButton"
    property int status: 0  // 0 off, 1 connecting, 2 on
    property bool ready: true
    property real diameter: 124
    signal pressed()
    width: diameter
    height: diameter

    Rectangle {
        anchors.fill: parent
        radius: width / 2
        color: button.status === 2 ? Ui.theme.primary : Ui.theme.card
        border.width: button.status === 2 ? 0 : 2
        border.color: button.status === 1 ? Ui.theme.primary : Ui.theme.divider
        opacity: button.ready ? 1 : 0.5
    }
    AppIcon {
        anchors.centerIn: parent
        name: "power_settings_new"
        size: button.diameter * 0.32
        color: button.status === 2 ? "white" : Ui.theme.primary
    }
    PxSpinner {
        visible: button.status === 1
        anchors.centerIn: parent
        diameter: button.diameter - 3
        color: "#3E8EF7"
    }
    MouseArea {
        objectName: "connectArea"
        anchors.fill: parent
        enabled: button.ready
        cursorShape: Qt.PointingHandCursor
        onClicked: button.pressed()
    }
}
