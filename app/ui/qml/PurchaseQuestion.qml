import QtQuick
import QtQuick.Layouts
import Nerovik.Ui

// A purchase flow's question in a dialog: icon, title, message, optional amount lines and note,
// Cancel and the confirm button. `question` is the map the flow asked with.
ColumnLayout {
    id: content
    required property var question
    signal answered(bool confirmed)
    spacing: 12

    AppIcon {
        visible: (content.question.icon || "") !== ""
        name: content.question.icon || ""
        size: 28
        color: content.question.danger ? Ui.theme.error : Ui.theme.primary
    }
    Text {
        Layout.fillWidth: true
        text: content.question.title || ""
        color: Ui.theme.textPrimary
        font.pointSize: 17 * Ui.theme.textPoints
        font.weight: Font.Bold
        wrapMode: Text.Wrap
    }
    Text {
        Layout.fillWidth: true
        visible: text !== ""
        text: content.question.message || ""
        color: Ui.theme.textSecondary
        font.pointSize: 13 * Ui.theme.textPoints
        wrapMode: Text.Wrap
    }
    Repeater {
        model: content.question.rows || []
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
                color: Ui.theme.textPrimary
                font.pointSize: 13 * Ui.theme.textPoints
                font.weight: Font.DemiBold
            }
        }
    }
    Text {
        Layout.fillWidth: true
        visible: text !== ""
        text: content.question.note || ""
        color: Ui.theme.success
        font.pointSize: 13 * Ui.theme.textPoints
        wrapMode: Text.Wrap
    }
    RowLayout {
        Layout.fillWidth: true
        spacing: 10
        PxButton {
            Layout.fillWidth: true
            style: "ghost"
            label: content.question.cancelLabel || ""
            onTapped: content.answered(false)
        }
        PxButton {
            Layout.fillWidth: true
            label: content.question.confirmLabel || ""
            onTapped: content.answered(true)
        }
    }
}
