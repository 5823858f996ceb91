import QtQuick
import Nerovik.Ui

// The hover surface of every clickable row: filled only while hovered and tappable, with the
// hover colour made opaque over the base colour. No pressed look.
Rectangle {
    id: pressable
    property var action: null
    property color hoverColor: Ui.theme.tint(Ui.theme.textPrimary, 0.04, baseColor)
    property color baseColor: Ui.theme.card
    property bool hovered: mouse.containsMouse && action !== null
    default property alias content: holder.data
    signal tapped()

    color: hovered ? hoverColor : "transparent"

    Item {
        id: holder
        anchors.fill: parent
    }
    MouseArea {
        id: mouse
        anchors.fill: parent
        hoverEnabled: pressable.action !== null
        cursorShape: pressable.action !== null ? Qt.PointingHandCursor : Qt.ArrowCursor
        enabled: pressable.action !== null
        onClicked: {
            pressable.tapped()
            pressable.action()
        }
    }
}
