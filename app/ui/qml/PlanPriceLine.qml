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
        font.pixelSize: size * 0.55 * Ui.theme.textScale
        font.weight: Font.DemiBold
    }
    Text {
        id: amount
        text: card.price
        color: Ui.theme.textPrimary
        font.pointSize: size * Ui.theme.textPoints
        font.weight: Font.Bold
    }
    Text {
        anchors.baseline: amount.baseline
        text: card.suffix
        color: Ui.theme.textTertiary
        font.pointSize: 13 * Ui.theme.textPoints
    }
}
