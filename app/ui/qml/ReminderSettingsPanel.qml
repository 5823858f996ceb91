import QtQuick
import Nerovik.Ui

// The e-mail reminder switches: one row each, a tap anywhere on a row flips it; a switch whose
// change is being sent is disabled.
PxCard {
    id: panel
    property var model
    height: column.height
    clip: true
    Column {
        id: column
        width: parent.width
        Repeater {
            model: panel.model.rows
            PxPressable {
                required property var modelData
                required property int index
                objectName: "reminderRow"
                width: column.width
                height: 64
                action: modelData.updating ? null
                                           : function() { panel.model.setReminder(modelData.kind, !modelData.value) }
                AppIcon {
                    x: 16
                    anchors.verticalCenter: parent.verticalCenter
                    name: modelData.icon
                    size: 20
                    color: Ui.theme.textPrimary
                }
                Column {
                    x: 48
                    anchors.verticalCenter: parent.verticalCenter
                    width: parent.width - 48 - 76
                    spacing: 2
                    Text {
                        text: modelData.title
                        color: Ui.theme.textPrimary
                        font.pointSize: 14 * Ui.theme.textPoints
                    }
                    Text {
                        width: parent.width
                        text: modelData.subtitle
                        color: Ui.theme.textSecondary
                        font.pointSize: 12 * Ui.theme.textPoints
                        elide: Text.ElideRight
                    }
                }
                PxSwitch {
                    objectName: "reminderSwitch"
                    anchors.right: parent.right
                    anchors.rightMargin: 16
                    anchors.verticalCenter: parent.verticalCenter
                    value: modelData.value
                    opacity: modelData.updating ? 0.5 : 1
                    changeHandler: modelData.updating ? null
                                                      : function(v) { panel.model.setReminder(modelData.kind, v) }
                }
                Rectangle {
                    visible: index > 0
                    x: 48
                    width: parent.width - 48
                    height: 1
                    color: Ui.theme.divider
                }
            }
        }
    }
}
