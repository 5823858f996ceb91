import QtQuick
import Nerovik.Ui

// One frequent line: region, name, type and rate, and its delay; a tap chooses it.
Rectangle {
    id: tile
    objectName: "frequentLine"
    property var line: ({})
    signal tapped()
    height: 96
    radius: 16
    color: mouse.containsMouse ? Ui.theme.tint(Ui.theme.textPrimary, 0.04, Ui.theme.card)
                               : Ui.theme.card
    border.width: 1
    border.color: Ui.theme.divider

    RegionBadge {
        x: 14
        y: 14
        code: tile.line.region || ""
        size: 26
    }
    LatencyLabel {
        anchors.right: parent.right
        anchors.rightMargin: 14
        y: 14
        text: tile.line.latency || ""
        unit: tile.line.latencyUnit || ""
        colour: tile.line.latencyColour || Ui.theme.textTertiary
        size: 15
    }
    Column {
        x: 14
        y: 44
        width: parent.width - 28
        Text {
            width: parent.width
            text: tile.line.name || ""
            maximumLineCount: 1
            elide: Text.ElideRight
            color: Ui.theme.textPrimary
            font.pointSize: 14 * Ui.theme.textPoints
            font.weight: Font.DemiBold
        }
        Text {
            width: parent.width
            text: tile.line.subtitle || ""
            maximumLineCount: 1
            elide: Text.ElideRight
            color: Ui.theme.textTertiary
            font.pointSize: 12 * Ui.theme.textPoints
        }
    }
    MouseArea {
        id: mouse
        anchors.fill: parent
        hoverEnabled: true
        cursorShape: Qt.PointingHandCursor
        onClicked: tile.tapped()
    }
}
