import QtQuick
import Nerovik.Ui

// The human-verification dialog: waiting for the browser page's token, or the error with a
// Retry that starts a new attempt. Only its buttons and a received token close it.
Column {
    id: content
    objectName: "verificationDialog"
    readonly property var t: Ui.texts.signIn
    readonly property var model: Ui.signIn.verification
    readonly property bool failed: model.errorText !== ""
    spacing: 14

    Row {
        spacing: 10
        Rectangle {
            width: 34
            height: 34
            radius: 10
            color: Ui.theme.tint(content.failed ? Ui.theme.error : Ui.theme.primary, 0.14, Ui.theme.surface)
            AppIcon {
                anchors.centerIn: parent
                name: "shield"
                size: 18
                color: content.failed ? Ui.theme.error : Ui.theme.primary
            }
        }
        Text {
            anchors.verticalCenter: parent.verticalCenter
            text: content.t.verificationTitle
            color: Ui.theme.textPrimary
            font.pointSize: (16) * Ui.theme.textPoints
            font.weight: Font.Bold
        }
    }
    Text {
        objectName: "verificationText"
        width: content.width
        wrapMode: Text.Wrap
        text: content.failed ? content.model.errorText : content.t.verificationBody
        color: content.failed ? Ui.theme.error : Ui.theme.textSecondary
        font.pointSize: (13) * Ui.theme.textPoints
        lineHeight: 1.35
    }
    Row {
        visible: !content.failed
        spacing: 8
        PxSpinner {
            diameter: 14
            color: Ui.theme.textSecondary
            anchors.verticalCenter: parent.verticalCenter
        }
        Text {
            text: content.t.verificationWaiting
            color: Ui.theme.textSecondary
            font.pointSize: (12.5) * Ui.theme.textPoints
        }
    }
    Row {
        anchors.right: parent.right
        spacing: 8
        PxButton {
            objectName: "verificationCancel"
            style: "ghost"
            implicitHeight: 36
            label: content.t.cancel
            onTapped: content.model.cancel()
        }
        PxButton {
            objectName: "verificationAgain"
            style: "primary"
            implicitHeight: 36
            label: content.failed ? content.t.retry : content.t.reopen
            onTapped: content.failed ? content.model.retry() : content.model.reopen()
        }
    }
}
