import QtQuick
import Nerovik.Ui

// The table's column heads: destination takes the free width; rate 56 and status 84 (wide
// layout only); latency 72 wide, else 64, with a 22-wide dot column in the narrow layout.
Item {
    property bool wide: true
    property bool head: false
    property string destination
    property string rate
    property string latency
    property string status
    readonly property real rateWidth: wide ? 56 : 0
    readonly property real latencyWidth: wide ? 72 : 64
    readonly property real statusWidth: wide ? 84 : 22
    Row {
        anchors.fill: parent
        anchors.leftMargin: 16
        anchors.rightMargin: 16
        Text {
            renderType: Text.NativeRendering  // as the rows' texts
            width: parent.width - rateWidth - latencyWidth - statusWidth
            anchors.verticalCenter: parent.verticalCenter
            text: destination
            color: Ui.theme.textTertiary
            font.pointSize: 12 * Ui.theme.textPoints
        }
        Text {
            renderType: Text.NativeRendering  // as the rows' texts
            visible: wide
            width: rateWidth
            anchors.verticalCenter: parent.verticalCenter
            text: rate
            color: Ui.theme.textTertiary
            font.pointSize: 12 * Ui.theme.textPoints
        }
        Text {
            renderType: Text.NativeRendering  // as the rows' texts
            width: latencyWidth
            anchors.verticalCenter: parent.verticalCenter
            horizontalAlignment: Text.AlignRight
            text: latency
            color: Ui.theme.textTertiary
            font.pointSize: 12 * Ui.theme.textPoints
        }
        Text {
            renderType: Text.NativeRendering  // as the rows' texts
            width: statusWidth
            anchors.verticalCenter: parent.verticalCenter
            horizontalAlignment: Text.AlignRight
            text: wide ? status : ""
            color: Ui.theme.textTertiary
            font.pointSize: 12 * Ui.theme.textPoints
        }
    }
}
