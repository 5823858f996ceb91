import QtQuick
import QtQuick.Layouts
import Nerovik.Ui

// One plan for sale: name and tags, the headline price with the yearly hint, the features and
// the buy button. `card` is a view map of the plans page's model.
PxCard {
    id: root
    property var card
    property bool grid: false
    signal buy()
    padding: 16
    border.width: card.current ? 2 : 1
    border.color: card.current ? Ui.theme.primary : Ui.theme.divider
    implicitHeight: column.implicitHeight + 32

    ColumnLayout {
        id: column
        width: parent.width
        // In the grid the button sits at the bottom, so that the cards of a row end level.
        height: root.grid ? parent.height : implicitHeight
        spacing: 10

        RowLayout {
            Layout.fillWidth: true
            spacing: 8
            ColumnLayout {
                Layout.fillWidth: true
                spacing: 4
                Text {
                    Layout.fillWidth: true
                    text: root.card.name
                    maximumLineCount: 2
                    elide: Text.ElideRight
                    wrapMode: Text.Wrap
                    color: Ui.theme.textPrimary
                    font.pointSize: 17 * Ui.theme.textPoints
                    font.weight: Font.DemiBold
                }
                Row {
                    spacing: 6
                    visible: root.card.current || root.card.soldOut
                    PxTag {
                        visible: root.card.current
                        tagStyle: "solid"
                        text: root.grid ? root.card.currentPlanTag : root.card.currentTag
                    }
                    PxTag {
                        visible: root.card.soldOut
                        text: root.card.soldOutTag
                    }
                }
                Text {
                    visible: !root.grid
                    text: root.card.summary
                    color: Ui.theme.textSecondary
                    font.pointSize: 12.5 * Ui.theme.textPoints
                }
            }
            ColumnLayout {
                visible: !root.grid && root.card.price !== ""
                spacing: 2
                Layout.alignment: Qt.AlignTop | Qt.AlignRight
                PlanPriceLine { card: root.card; size: 30; Layout.alignment: Qt.AlignRight }
                Text {
                    Layout.alignment: Qt.AlignRight
                    visible: root.card.hint !== ""
                    text: root.card.hint
                    color: Ui.theme.success
                    font.pointSize: 12 * Ui.theme.textPoints
                }
            }
        }
        PlanPriceLine { visible: root.grid && root.card.price !== ""; card: root.card; size: 36 }
        Text {
            visible: root.grid
            text: root.card.hint !== "" ? root.card.hint : " "
            color: Ui.theme.success
            font.pointSize: 12 * Ui.theme.textPoints
        }
        Rectangle { Layout.fillWidth: true; height: 1; color: Ui.theme.divider }
        Repeater {
            model: root.card.features
            RowLayout {
                Layout.fillWidth: true
                spacing: 8
                AppIcon { name: modelData.icon; size: 16; color: Ui.theme.primary }
                Text {
                    Layout.fillWidth: true
                    text: modelData.text
                    color: Ui.theme.textPrimary
                    font.pointSize: 13.5 * Ui.theme.textPoints
                    wrapMode: Text.Wrap
                }
            }
        }
        // Plain text until the rich-text view lands.
        Text {
            Layout.fillWidth: true
            Layout.topMargin: 4
            visible: root.card.content !== ""
            text: root.card.content
            textFormat: Text.PlainText
            color: Ui.theme.textSecondary
            font.pointSize: 12.5 * Ui.theme.textPoints
            lineHeight: 1.5
            wrapMode: Text.Wrap
        }
        Item {
            visible: root.grid
            Layout.fillHeight: true
        }
        PxButton {
            Layout.fillWidth: true
            Layout.topMargin: 4
            label: root.card.button
            enabled: root.card.enabled
            onTapped: root.buy()
        }
    }
}
