import QtQuick
import Nerovik.Ui

// The floating support pill with its unread badge (hidden while open or at 0).
Rectangle {
    id: launcher
    property bool open: false
    property int unreadCount: 0
    property var texts
    signal tapped()
    height: 44
    width: pill.implicitWidth + 32
    radius: 22
    color: hover.hovered ? Qt.darker(Ui.theme.surface, 1.04) : Ui.theme.surface
    border.width: 1
    border.color: Ui.theme.hairline
    Row {
        id: pill
        anchors.centerIn: parent
        spacing: 6
        AppIcon { name: launcher.open ? "close" : "chat"; size: 16; anchors.verticalCenter: parent.verticalCenter }
        // Without a chat the texts are empty (the overlay then hides the button).
        Text { text: (launcher.open ? launcher.texts.close : launcher.texts.support) || ""; color: Ui.theme.textPrimary; font.pointSize: 14 * Ui.theme.textPoints; font.weight: Font.DemiBold; anchors.verticalCenter: parent.verticalCenter }
    }
    HoverHandler { id: hover }
    MouseArea { anchors.fill: parent; cursorShape: Qt.PointingHandCursor; onClicked: launcher.tapped() }
    PxCountBadge {
        objectName: "unreadBadge"
        visible: !launcher.open && launcher.unreadCount > 0
        count: Math.min(launcher.unreadCount, 99)
        x: launcher.width - width + 3
        y: -5
    }
}
