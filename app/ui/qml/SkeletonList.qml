import QtQuick
import Nerovik.Ui

// Placeholder rows while data loads, announced as loading; rows above 70 px get a third bar.
Column {
    id: list
    property int count: 3
    property real rowHeight: 70
    spacing: 12
    Accessible.role: Accessible.StaticText
    Accessible.name: Ui.texts.loading

    Repeater {
        model: list.count
        PxCard {
            width: list.width
            height: list.rowHeight
            Column {
                objectName: "bars"
                x: 16
                y: 14
                width: parent.width - 32
                height: list.rowHeight - 28
                spacing: (height - bars.barsHeight) / Math.max(1, bars.count - 1)
                readonly property int count: list.rowHeight > 70 ? 3 : 2
                id: bars
                readonly property real barsHeight: 12 + 9 + (count === 3 ? 9 : 0)
                Rectangle { width: bars.width * 0.55; height: 12; radius: 8; color: Ui.theme.surfaceAlt }
                Rectangle { width: bars.width * 0.85; height: 9; radius: 8; color: Ui.theme.surfaceAlt }
                Rectangle {
                    visible: bars.count === 3
                    width: bars.width * 0.40
                    height: 9
                    radius: 8
                    color: Ui.theme.surfaceAlt
                }
            }
        }
    }
}
