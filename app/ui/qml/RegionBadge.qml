import QtQuick
import Nerovik.Ui

// A line's region as a small tile with its two-letter code (a globe without a region).
Rectangle {
    property string code
    property real size: 26
    width: size
    height: Math.round(size * 0.75)
    radius: 4
    color: Ui.theme.surfaceAlt
    border.width: 0.5
    border.color: Ui.theme.divider
    Text {
        visible: parent.code !== ""
        anchors.centerIn: parent
        text: parent.code
        color: Ui.theme.textSecondary
        font.pointSize: parent.size * 0.36 * 0.75  // px at 96 dpi
        font.weight: Font.Bold
    }
    AppIcon {
        visible: parent.code === ""
        anchors.centerIn: parent
        name: "public"
        size: parent.height * 0.7
        color: Ui.theme.textTertiary
    }
}
