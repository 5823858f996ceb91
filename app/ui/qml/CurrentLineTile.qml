import QtQuick
import Nerovik.Ui

// The current line: its region, name, type and delay; a tap opens the Lines tab. `plain` draws
// it on the mid tone (over the map), otherwise as a framed card.
Rectangle {
    id: tile
    objectName: "currentLineTile"
    property var line: ({})
    property bool plain: false
    signal tapped()
    implicitHeight: 64
    radius: 14
    color: plain ? Ui.theme.midColor : Ui.theme.card
    border.width: plain ? 0 : 1
    border.color: Ui.theme.divider

    RegionBadge {
        id: badge
        x: 14
        anchors.verticalCenter: parent.verticalCenter
        code: tile.line.present ? tile.line.region : ""
        size: 30
    }
    Column {
        anchors.left: badge.right
        anchors.leftMargin: 12
        anchors.right: latency.left
        anchors.rightMargin: 10
        anchors.verticalCenter: parent.verticalCenter
        spacing: 2
        Text {
            width: parent.width
            text: tile.line.name || ""
            elide: Text.ElideRight
            color: Ui.theme.textPrimary
            font.pointSize: 15 * Ui.theme.textPoints
            font.weight: Font.DemiBold
        }
        Text {
            width: parent.width
            text: tile.line.subtitle || ""
            elide: Text.ElideRight
            color: Ui.theme.textTertiary
            font.pointSize: 12 * Ui.theme.textPoints
        }
    }
    LatencyLabel {
        id: latency
        visible: tile.line.present === true
        anchors.right: parent.right
        anchors.rightMargin: 14
        anchors.verticalCenter: parent.verticalCenter
        text: tile.line.latency || ""
        unit: tile.line.latencyUnit || ""
        colour: tile.line.latencyColour || Ui.theme.textTertiary
        size: 17
    }
    MouseArea {
        anchors.fill: parent
        cursorShape: Qt.PointingHandCursor
        onClicked: tile.tapped()
    }
}
