import QtQuick
import QtQuick.Layouts
import Nerovik.Ui

// The payment-method sheet of an existing order: the order, its amount and one row per method.
ColumnLayout {
    id: content
    required property var sheet
    signal chosen(string key)
    spacing: 10

    Text {
        text: content.sheet.title || ""
        color: Ui.theme.textPrimary
        font.pointSize: 17 * Ui.theme.textPoints
        font.weight: Font.Bold
    }
    RowLayout {
        Layout.fillWidth: true
        Text {
            Layout.fillWidth: true
            text: content.sheet.heading || ""
            elide: Text.ElideRight
            color: Ui.theme.textSecondary
            font.pointSize: 13 * Ui.theme.textPoints
        }
        Text {
            text: content.sheet.amount || ""
            color: Ui.theme.textPrimary
            font.pointSize: 15 * Ui.theme.textPoints
            font.weight: Font.Bold
        }
    }
    Repeater {
        model: content.sheet.rows || []
        Rectangle {
            objectName: "sheetMethod_" + modelData.key
            Layout.fillWidth: true
            implicitHeight: Math.max(52, methodText.implicitHeight + 18)
            radius: 14
            color: Ui.theme.card
            border.width: modelData.selected ? 2 : 1
            border.color: modelData.selected ? Ui.theme.primary : Ui.theme.divider
            RowLayout {
                anchors.fill: parent
                anchors.leftMargin: 12
                anchors.rightMargin: 12
                spacing: 10
                AppIcon { name: modelData.icon; size: 20; color: Ui.theme.primary }
                ColumnLayout {
                    id: methodText
                    Layout.fillWidth: true
                    spacing: 0
                    Text {
                        Layout.fillWidth: true
                        text: modelData.name
                        elide: Text.ElideRight
                        color: Ui.theme.textPrimary
                        font.pointSize: 14 * Ui.theme.textPoints
                    }
                    Text {
                        objectName: "optionSubtitle"
                        Layout.fillWidth: true
                        wrapMode: Text.Wrap
                        visible: text !== ""
                        text: modelData.subtitle
                        color: Ui.theme.textTertiary
                        font.pointSize: 11.5 * Ui.theme.textPoints
                    }
                }
                AppIcon { name: "chevron_right"; size: 18; color: Ui.theme.textTertiary }
            }
            MouseArea {
                anchors.fill: parent
                cursorShape: Qt.PointingHandCursor
                onClicked: content.chosen(modelData.key)
            }
        }
    }
}
