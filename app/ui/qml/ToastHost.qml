import QtQuick
import Nerovik.Ui

// The floating toast: 420 px wide in the wide layout, else across the window 90 px above its
// bottom. A new toast replaces the old one at once.
Item {
    id: host
    property bool wide: true
    anchors.fill: parent

    Rectangle {
        id: toast
        objectName: "toast"
        visible: Ui.toasts.visible
        width: host.wide ? 420 : host.width - 40
        x: (host.width - width) / 2
        y: host.height - height - (host.wide ? 24 : 90)
        height: row.implicitHeight + 22
        radius: 16
        color: Ui.theme.toastBackground
        border.width: Ui.theme.dark ? 1 : 0
        border.color: Ui.theme.divider
        Row {
            id: row
            x: 14
            y: 11
            width: toast.width - 30
            spacing: 8
            AppIcon {
                name: Ui.toasts.icon
                size: 14
                color: Ui.toasts.error ? Ui.theme.error : Ui.theme.info
                anchors.verticalCenter: parent.verticalCenter
            }
            Column {
                width: row.width - 22 - (actionButton.visible ? actionButton.width + 8 : 0)
                anchors.verticalCenter: parent.verticalCenter
                spacing: 2
                Text {
                    width: parent.width
                    text: Ui.toasts.message
                    wrapMode: Text.Wrap
                    color: "white"
                    font.pointSize: (13) * 0.75  // px at 96 dpi
                    lineHeight: actions.visible ? 1.4 : 1.3
                }
                // Several actions: their buttons under the message, at its end.
                Row {
                    id: actions
                    visible: Ui.toasts.actionLabels.length > 0
                    anchors.right: parent.right
                    spacing: 4
                    Repeater {
                        model: Ui.toasts.actionLabels
                        PxLinkButton {
                            label: modelData
                            fontSize: 12.5
                            onTapped: Ui.toasts.runActionAt(index)
                        }
                    }
                }
            }
            PxLinkButton {
                id: actionButton
                visible: Ui.toasts.actionLabel !== ""
                anchors.verticalCenter: parent.verticalCenter
                label: Ui.toasts.actionLabel
                fontSize: 12.5
                onTapped: Ui.toasts.runAction()
            }
        }
    }
}
