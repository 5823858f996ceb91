import QtQuick
import QtQuick.Layouts
import Nerovik.Ui

// How balance and plan credit are applied to an order: a title and bullet lines.
PxCard {
    id: note
    property string title
    property var lines: []
    padding: 16
    implicitHeight: column.implicitHeight + 32
    ColumnLayout {
        id: column
        width: parent.width
        spacing: 8
        RowLayout {
            spacing: 6
            AppIcon { name: "info"; size: 16; color: Ui.theme.textSecondary }
            Text {
                text: note.title
                color: Ui.theme.textPrimary
                font.pointSize: 14 * Ui.theme.textPoints
                font.weight: Font.DemiBold
            }
        }
        Repeater {
            model: note.lines
            Text {
                Layout.fillWidth: true
                text: "• " + modelData
                color: Ui.theme.textSecondary
                font.pointSize: 12.5 * Ui.theme.textPoints
                lineHeight: 1.5
                wrapMode: Text.Wrap
            }
        }
    }
}
