import QtQuick
import Nerovik.Ui

// "Change password": the current password, the new one twice (all obscured) and Save; the wide
// layout adds Cancel. Save spins and takes no taps while the change runs.
Column {
    id: form
    objectName: "changePasswordPanel"
    property var model
    property bool wide: true
    signal cancelled()
    spacing: 12

    function save() { form.model.submit(current.text, next.text, confirmation.text) }

    Text {
        text: form.model.texts.title
        color: Ui.theme.textPrimary
        font.pointSize: 17 * Ui.theme.textPoints
        font.weight: Font.Bold
    }
    LoginField {
        id: current
        objectName: "passwordCurrent"
        width: form.width
        label: form.model.texts.current
        iconName: "lock"
        secret: true
    }
    LoginField {
        id: next
        objectName: "passwordNext"
        width: form.width
        label: form.model.texts.next
        hint: form.model.texts.nextHint
        iconName: "key"
        secret: true
    }
    LoginField {
        id: confirmation
        objectName: "passwordConfirmation"
        width: form.width
        label: form.model.texts.confirmation
        iconName: "key"
        secret: true
    }
    Connections {
        target: confirmation.input
        function onAccepted() { form.save() }
    }
    PxButton {
        objectName: "passwordSave"
        visible: !form.wide
        width: form.width
        label: form.model.texts.save
        busy: form.model.saving
        onTapped: form.save()
    }
    Row {
        visible: form.wide
        anchors.right: parent.right
        spacing: 10
        PxButton {
            style: "ghost"
            label: form.model.texts.cancel
            onTapped: form.cancelled()
        }
        PxButton {
            objectName: "passwordSaveWide"
            label: form.model.texts.save
            busy: form.model.saving
            onTapped: form.save()
        }
    }
}
