import QtQuick
import Nerovik.Ui

// A delay as the models give it: the number (or "—", "…", the timeout text) in its colour and,
// for a measured delay, a smaller muted "ms" on the same baseline.
Row {
    property string text
    property string unit
    property color colour: Ui.theme.textTertiary
    property real size: 15
    property int renderType: Text.QtRendering
    spacing: 2
    Text {
        id: number
        renderType: parent.renderType
        text: parent.text
        color: parent.colour
        font.pointSize: (parent.unit === "" && parent.text.length > 1 ? parent.size * 0.7
                                                                      : parent.size) * Ui.theme.textPoints
        font.weight: Font.Bold
    }
    Text {
        renderType: parent.renderType
        visible: parent.unit !== ""
        text: parent.unit
        color: Ui.theme.textTertiary
        font.pointSize: parent.size * 0.6 * Ui.theme.textPoints
        anchors.baseline: number.baseline
    }
}
