import QtQuick
import Nerovik.Ui

// The current line's region under the line tile. Until the map data ships, the region is shown
// by its name on the map background.
Item {
    id: panel
    property var line: ({})
    property real inset: 12
    signal tileTapped()
    clip: true

    Rectangle {
        anchors.fill: parent
        anchors.margins: 1
        radius: 21
        color: Ui.theme.surfaceAlt
    }
    AppIcon {
        anchors.horizontalCenter: parent.horizontalCenter
        y: 68 + panel.inset + (parent.height - 68 - panel.inset - height) / 2 - 12
        name: "public"
        size: 40
        color: Ui.theme.tint(Ui.theme.primary, 0.5, Ui.theme.surfaceAlt)
    }
    Text {
        anchors.horizontalCenter: parent.horizontalCenter
        anchors.bottom: parent.bottom
        anchors.bottomMargin: panel.inset + 4
        text: panel.line.present ? panel.line.regionName : ""
        color: Ui.theme.textTertiary
        font.pointSize: 12 * 0.75  // px at 96 dpi
    }
    CurrentLineTile {
        x: panel.inset
        y: panel.inset
        width: panel.width - 2 * panel.inset
        plain: true
        line: panel.line
        onTapped: panel.tileTapped()
    }
}
