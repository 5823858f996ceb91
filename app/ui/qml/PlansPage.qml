import QtQuick
import QtQuick.Layouts
import Nerovik.Ui

// The Plans tab: a grid of three cards in the wide layout, one column otherwise, the saved list
// under a banner while the panel cannot be reached, and the deduction note.
Flickable {
    id: page
    SmoothWheelScroll { target: page }
    required property var model
    property bool wide: width >= 680
    contentHeight: column.implicitHeight + 40
    clip: true

    ColumnLayout {
        id: column
        x: 20
        y: 20
        width: page.width - 40
        spacing: 14

        Text {
            text: page.model.texts.title
            color: Ui.theme.textPrimary
            font.pointSize: 24 * Ui.theme.textPoints
            font.weight: Font.Bold
        }
        Text {
            Layout.fillWidth: true
            text: page.model.subtitle
            color: Ui.theme.textSecondary
            font.pointSize: 13.5 * Ui.theme.textPoints
            wrapMode: Text.Wrap
        }
        StaleDataBanner {
            Layout.fillWidth: true
            visible: page.model.showingSaved
            reason: page.model.error
            onRetry: page.model.retry()
        }
        GridLayout {
            Layout.fillWidth: true
            columns: page.wide ? 3 : 1
            columnSpacing: 14
            rowSpacing: page.wide ? 14 : 12
            Repeater {
                model: page.model.cards
                PlanCard {
                    Layout.fillWidth: true
                    Layout.fillHeight: page.wide
                    Layout.preferredWidth: 1
                    Layout.alignment: Qt.AlignTop
                    card: modelData
                    grid: page.wide
                    onBuy: page.model.buy(modelData.id)
                }
            }
        }
        PlanDeductionNote {
            Layout.fillWidth: true
            title: page.model.texts.noteTitle
            lines: page.model.texts.noteLines
        }
    }
}
