import QtQuick
import Nerovik.Ui

// The update dialog's content: the announced version, the changelog, the download's progress,
// the status line and the buttons. Everything it shows comes from `model`.
Column {
    id: update
    objectName: "updateDialog"
    property var model
    spacing: 14

    Row {
        spacing: 12
        Rectangle {
            width: 40
            height: 40
            radius: 12
            color: Ui.theme.tint(Ui.theme.primary, 0.12, Ui.theme.surface)
            AppIcon {
                anchors.centerIn: parent
                name: "system_update"
                size: 20
                color: Ui.theme.primary
            }
        }
        Column {
            anchors.verticalCenter: parent.verticalCenter
            spacing: 3
            Text {
                objectName: "updateTitle"
                text: update.model.title
                color: Ui.theme.textPrimary
                font.pointSize: 16 * Ui.theme.textPoints
                font.weight: Font.Bold
            }
            Text {
                objectName: "updateCurrent"
                text: update.model.current
                color: Ui.theme.textSecondary
                font.pointSize: 12 * Ui.theme.textPoints
            }
        }
    }

    Flickable {
        id: notesScroller
        SmoothWheelScroll { target: notesScroller }
        width: parent.width
        height: Math.min(220, notes.implicitHeight)
        contentHeight: notes.implicitHeight
        clip: true
        Column {
            id: notes
            width: parent.width
            spacing: 6
            Repeater {
                model: update.model.changelog
                Row {
                    required property string modelData
                    width: notes.width
                    spacing: 8
                    Text {
                        text: "•"
                        color: Ui.theme.textSecondary
                        font.pointSize: 13 * Ui.theme.textPoints
                    }
                    Text {
                        width: parent.width - 16
                        text: parent.modelData
                        wrapMode: Text.Wrap
                        color: Ui.theme.textPrimary
                        font.pointSize: 13 * Ui.theme.textPoints
                    }
                }
            }
        }
    }

    Text {
        objectName: "updateForcedNotice"
        visible: text !== ""
        width: parent.width
        text: update.model.forcedNotice
        wrapMode: Text.Wrap
        color: Ui.theme.error
        font.pointSize: 12.5 * Ui.theme.textPoints
        font.weight: Font.Medium
    }

    Column {
        visible: update.model.showProgress
        width: parent.width
        spacing: 6
        PxProgressBar {
            width: parent.width
            fraction: update.model.progress
        }
        Text {
            objectName: "updateProgress"
            width: parent.width
            text: update.model.progressText
            wrapMode: Text.Wrap
            color: Ui.theme.textSecondary
            font.pointSize: 12 * Ui.theme.textPoints
        }
    }

    Text {
        objectName: "updateMessage"
        visible: text !== ""
        width: parent.width
        text: update.model.message
        wrapMode: Text.Wrap
        color: update.model.messageIsError ? Ui.theme.error : Ui.theme.textPrimary
        font.pointSize: 12.5 * Ui.theme.textPoints
    }

    Row {
        anchors.right: parent.right
        spacing: 8
        PxButton {
            objectName: "updateLater"
            visible: label !== ""
            height: 36
            labelSize: 12.5
            style: "ghost"
            label: update.model.laterLabel
            onTapped: update.model.close()
        }
        PxButton {
            objectName: "updateSecondary"
            visible: label !== ""
            height: 36
            labelSize: 12.5
            style: "ghost"
            label: update.model.secondaryLabel
            onTapped: update.model.secondary()
        }
        PxButton {
            objectName: "updatePrimary"
            height: 36
            labelSize: 12.5
            label: update.model.primaryLabel
            busy: update.model.busy
            onTapped: update.model.primary()
        }
    }

    PxLinkButton {
        objectName: "updateQuit"
        visible: label !== ""
        anchors.horizontalCenter: parent.horizontalCenter
        label: update.model.quitLabel
        onTapped: update.model.quit()
    }
}
