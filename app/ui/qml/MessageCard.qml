import QtQuick
import Nerovik.Ui

// The newest transient message in the window's top-right corner (12 px from the sides, 64 from
// the top), above every route and dialog: as wide as its text, at most 500 px.
Item {
    id: host
    anchors.fill: parent

    TextMetrics {
        id: measure
        font: label.font
        text: Ui.messages.text
    }

    Rectangle {
        id: card
        objectName: "messageCard"
        visible: Ui.messages.visible
        width: Math.max(0, Math.min(500, host.width - 24, Math.ceil(measure.advanceWidth) + 24))
        height: label.height + 32
        x: host.width - 12 - width
        y: 64
        radius: 12
        color: Ui.theme.canvas
        border.width: 1
        border.color: Ui.theme.divider
        Text {
            id: label
            objectName: "messageText"
            x: 12
            y: 16
            width: card.width - 24
            text: Ui.messages.text
            wrapMode: Text.Wrap
            color: Ui.theme.textPrimary
            font.pointSize: (14) * 0.75  // px at 96 dpi
        }
    }
}
