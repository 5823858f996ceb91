import QtQuick
import Nerovik.Ui

// "¥", the amount and its suffix on one baseline.
Row {
    property var card
    property real size: 30
    spacing: 2
    Text {
        id: currency
        anchors.baseline: amount.baseline
        text: "¥"
        color: Ui.theme.textPrimary
        font.pixelSize: size * 0.55
        font.weight: Font.DemiBold
    }
    Text {
        id: amount
        text: card.price
        color: Ui.theme.textPrimary
        font.pointSize: size * 0.75
        font.weight: Font.Bold
    }
    Text {
        anchors.baseline: amount.baseline
        text: card.suffix
        color: Ui.theme.textTertiary
        font.pointSize: 13 * 0.75
    }
}
