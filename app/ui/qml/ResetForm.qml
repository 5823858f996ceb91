import QtQuick
import Nerovik.Ui

// The password reset form: a code to the e-mail address, then the new password twice.
Column {
    id: form
    objectName: "resetForm"
    spacing: 14
    readonly property var t: Ui.texts.signIn

    Text {
        width: form.width
        text: form.t.resetIntro
        wrapMode: Text.Wrap
        color: Ui.theme.textSecondary
        font.pointSize: (13) * Ui.theme.textPoints
        lineHeight: 1.3
    }
    LoginField {
        objectName: "resetEmail"
        width: form.width
        label: form.t.emailLabel
        hint: form.t.resetEmailHint
        iconName: "mail"
        inputHints: Qt.ImhEmailCharactersOnly
        text: Ui.signIn.email
        onEdited: (text) => { Ui.signIn.email = text }
    }
    LoginField {
        objectName: "resetCode"
        width: form.width
        label: form.t.emailCodeLabel
        hint: form.t.emailCodeHint
        iconName: "pin"
        inputHints: Qt.ImhDigitsOnly
        trailing: EmailCodeButton { forReset: true }
        text: Ui.signIn.emailCode
        onEdited: (text) => { Ui.signIn.emailCode = text }
    }
    LoginField {
        objectName: "resetPassword"
        width: form.width
        label: form.t.newPasswordLabel
        hint: form.t.newPasswordHint
        iconName: "lock"
        secret: true
        obscured: Ui.signIn.obscurePassword
        trailing: PasswordEye {}
        text: Ui.signIn.password
        onEdited: (text) => { Ui.signIn.password = text }
    }
    LoginField {
        objectName: "resetConfirm"
        width: form.width
        label: form.t.confirmNewLabel
        hint: form.t.confirmHint
        iconName: "lock"
        secret: true
        obscured: Ui.signIn.obscurePassword
        text: Ui.signIn.confirmPassword
        onEdited: (text) => { Ui.signIn.confirmPassword = text }
        onSubmitted: Ui.signIn.submitReset()
    }
    PxButton {
        objectName: "resetButton"
        width: form.width
        implicitHeight: 44
        label: form.t.resetButton
        busy: Ui.signIn.busy
        onTapped: Ui.signIn.submitReset()
    }
    PxLinkButton {
        objectName: "backLink"
        anchors.horizontalCenter: parent.horizontalCenter
        label: form.t.backToSignIn
        onTapped: Ui.signIn.switchMode(0)
    }
}
