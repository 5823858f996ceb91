import QtQuick
import QtQuick.Controls
import Nerovik.Ui

Rectangle {
    id: close
    signal tapped()
    width: 46
    height: 36
    color: mouse.containsMouse ? "#E81123" : "transparent"
    AppIcon {
        anchors.centerIn: parent
        name: "close"
        size: 11
        color: mouse.containsMouse ? "white" : Ui.theme.textPrimary
    }
    MouseArea {
        id: mouse
        anchors.fill: parent
        hoverEnabled: true
        cursorShape: Qt.PointingHandCursor
        onClicked: close.tapped()
    }
    PxToolTip {
        visible: mouse.containsMouse
        text: Ui.texts.close
    }
}
