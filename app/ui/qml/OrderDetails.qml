import QtQuick
import QtQuick.Layouts
import Nerovik.Ui

// The order details dialog: the order's facts, its itemised bill, and for a pending order the
// choice between cancelling and paying. `details` is the model's view map.
Rectangle {
    id: dialog
    required property var details
    signal cancelOrder()
    signal pay()
    signal close()
    color: Ui.theme.card
    radius: 22
    implicitHeight: column.implicitHeight + 40

    function colourOf(colour) {
        return colour === "secondary" ? Ui.theme.textSecondary : colour
    }

    ColumnLayout {
        id: column
        x: 20
        y: 20
        width: dialog.width - 40
        spacing: 10

        RowLayout {
            Layout.fillWidth: true
            Text {
                Layout.fillWidth: true
                text: dialog.details.title
                color: Ui.theme.textPrimary
                font.pointSize: 17 * Ui.theme.textPoints
                font.weight: Font.Bold
            }
            PxTag { text: dialog.details.status }
        }
        Repeater {
            model: dialog.details.facts
            RowLayout {
                Layout.fillWidth: true
                spacing: 8
                Text {
                    Layout.preferredWidth: 86
                    text: modelData.label
                    color: Ui.theme.textSecondary
                    font.pointSize: 13 * Ui.theme.textPoints
                }
                Text {
                    Layout.fillWidth: true
                    horizontalAlignment: Text.AlignRight
                    text: modelData.value
                    maximumLineCount: 2
                    wrapMode: Text.WrapAnywhere
                    color: index === dialog.details.facts.length - 1
                           ? dialog.colourOf(dialog.details.statusColour) : Ui.theme.textPrimary
                    font.pointSize: 13 * Ui.theme.textPoints
                }
            }
        }
        Rectangle { Layout.fillWidth: true; height: 1; color: Ui.theme.divider }
        Repeater {
            model: dialog.details.bill
            RowLayout {
                Layout.fillWidth: true
                Text {
                    Layout.fillWidth: true
                    text: modelData.label
                    color: Ui.theme.textSecondary
                    font.pointSize: 13 * Ui.theme.textPoints
                }
                Text {
                    text: modelData.amount
                    color: modelData.tone === "credit" ? Ui.theme.success
                         : modelData.tone === "muted" ? Ui.theme.textTertiary : Ui.theme.textPrimary
                    font.pointSize: 13 * Ui.theme.textPoints
                }
            }
        }
        Rectangle { Layout.fillWidth: true; height: 1; color: Ui.theme.divider }
        RowLayout {
            Layout.fillWidth: true
            Text {
                Layout.fillWidth: true
                text: dialog.details.total.label
                color: Ui.theme.textPrimary
                font.pointSize: 14 * Ui.theme.textPoints
                font.weight: Font.DemiBold
            }
            Text {
                text: dialog.details.total.amount
                color: Ui.theme.textPrimary
                font.pointSize: 22 * Ui.theme.textPoints
                font.weight: Font.Bold
            }
        }
        RowLayout {
            Layout.fillWidth: true
            Layout.topMargin: 6
            spacing: 8
            Item { Layout.fillWidth: true }
            PxButton {
                style: "ghost"
                label: dialog.details.pending ? dialog.details.cancel : dialog.details.close
                onTapped: dialog.details.pending ? dialog.cancelOrder() : dialog.close()
            }
            PxButton {
                visible: dialog.details.pending
                label: dialog.details.pay
                onTapped: dialog.pay()
            }
        }
    }
}
