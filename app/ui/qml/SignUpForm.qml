import QtQuick
import Nerovik.Ui

// The registration form; the code field, the verification notice and the terms line follow the
// panel's visitor rules.
Column {
    id: form
    objectName: "signUpForm"
    spacing: 14
    readonly property var t: Ui.texts.signIn

    LoginField {
        objectName: "signUpEmail"
        width: form.width
        label: form.t.emailLabel
        hint: form.t.emailHint
        iconName: "mail"
        inputHints: Qt.ImhEmailCharactersOnly
        text: Ui.signIn.email
        onEdited: (text) => { Ui.signIn.email = text }
    }
    LoginField {
        objectName: "signUpCode"
        visible: Ui.signIn.emailVerify
        width: form.width
        label: form.t.emailCodeLabel
        hint: form.t.emailCodeHint
        iconName: "pin"
        inputHints: Qt.ImhDigitsOnly
        trailing: EmailCodeButton { forReset: false }
        text: Ui.signIn.emailCode
        onEdited: (text) => { Ui.signIn.emailCode = text }
    }
    LoginField {
        objectName: "signUpPassword"
        width: form.width
        label: form.t.setPasswordLabel
        hint: form.t.newPasswordHint
        iconName: "lock"
        secret: true
        obscured: Ui.signIn.obscurePassword
        trailing: PasswordEye {}
        text: Ui.signIn.password
        onEdited: (text) => { Ui.signIn.password = text }
    }
    LoginField {
        objectName: "signUpConfirm"
        width: form.width
        label: form.t.confirmLabel
        hint: form.t.confirmHint
        iconName: "lock"
        secret: true
        obscured: Ui.signIn.obscurePassword
        text: Ui.signIn.confirmPassword
        onEdited: (text) => { Ui.signIn.confirmPassword = text }
    }
    LoginField {
        objectName: "signUpInvite"
        width: form.width
        label: Ui.signIn.inviteForce ? form.t.inviteLabel : form.t.inviteOptionalLabel
        hint: form.t.inviteHint
        iconName: "redeem"
        text: Ui.signIn.inviteCode
        onEdited: (text) => { Ui.signIn.inviteCode = text }
    }
    Row {
        objectName: "verificationNotice"
        visible: Ui.signIn.recaptcha
        anchors.horizontalCenter: parent.horizontalCenter
        spacing: 6
        AppIcon {
            name: "shield"
            size: 14
            color: Ui.theme.textSecondary
            anchors.verticalCenter: parent.verticalCenter
        }
        Text {
            text: form.t.verificationNotice
            color: Ui.theme.textSecondary
            font.pointSize: (12.5) * Ui.theme.textPoints
        }
    }
    PxButton {
        objectName: "signUpButton"
        width: form.width
        implicitHeight: 44
        label: form.t.signUpButton
        busy: Ui.signIn.busy
        onTapped: Ui.signIn.submitRegistration()
    }
    Row {
        objectName: "termsLine"
        visible: Ui.signIn.tosUrl !== ""
        anchors.horizontalCenter: parent.horizontalCenter
        Text {
            text: form.t.termsLead
            color: Ui.theme.textSecondary
            font.pointSize: (12) * Ui.theme.textPoints
            anchors.verticalCenter: parent.verticalCenter
        }
        PxLinkButton {
            label: form.t.termsLink
            fontSize: 12
            anchors.verticalCenter: parent.verticalCenter
            onTapped: Ui.signIn.openLink(Ui.signIn.tosUrl)
        }
    }
}
