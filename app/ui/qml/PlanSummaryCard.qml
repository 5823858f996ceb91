import QtQuick
import QtQuick.Layouts
import Nerovik.Ui

// One plan summary card of the home screen: icon and label, the figure with its unit line, a
// bar, the footer and the card's button. `card` is one entry of the model's cards.
PxCard {
    id: summary
    required property var card
    property var colors: [Ui.theme.primary]
    signal act()
    implicitHeight: body.implicitHeight + 32

    ColumnLayout {
        id: body
        x: 16
        y: 16
        width: summary.width - 32
        spacing: 8
        RowLayout {
            spacing: 6
            AppIcon { name: summary.card.icon; size: 16; color: Ui.theme.textSecondary }
            Text {
                text: summary.card.label
                color: Ui.theme.textSecondary
                font.pointSize: 13 * Ui.theme.textPoints
            }
        }
        RowLayout {
            spacing: 6
            Text {
                text: summary.card.value
                color: summary.card.dimmed ? Ui.theme.textTertiary : Ui.theme.textPrimary
                font.pointSize: 28 * Ui.theme.textPoints
                font.weight: Font.Bold
            }
            Text {
                Layout.alignment: Qt.AlignBottom
                Layout.bottomMargin: 4
                text: summary.card.unit
                color: Ui.theme.textTertiary
                font.pointSize: 12.5 * Ui.theme.textPoints
            }
        }
        PxProgressBar {
            Layout.fillWidth: true
            fraction: summary.card.bar
            colors: summary.colors
        }
        RowLayout {
            Layout.fillWidth: true
            Text {
                Layout.fillWidth: true
                text: summary.card.footer
                elide: Text.ElideRight
                color: Ui.theme.textTertiary
                font.pointSize: 12 * Ui.theme.textPoints
            }
            PxButton {
                visible: summary.card.button !== ""
                style: summary.card.primary ? "primary" : "ghost"
                implicitHeight: 32
                labelSize: 13
                label: summary.card.button
                onTapped: summary.act()
            }
        }
    }
}
