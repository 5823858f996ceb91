import QtQuick
import Nerovik.Ui

// The sign-in form: e-mail, password, the website and forgot-password links, the button.
Column {
    id: form
    objectName: "signInForm"
    spacing: 14
    readonly property var t: Ui.texts.signIn

    LoginField {
        objectName: "signInEmail"
        width: form.width
        label: form.t.emailLabel
        hint: form.t.emailHint
        iconName: "mail"
        inputHints: Qt.ImhEmailCharactersOnly
        text: Ui.signIn.email
        onEdited: (text) => Ui.signIn.signInEmailEdited(text)
        onSubmitted: password.input.forceActiveFocus()
    }
    LoginField {
        id: password
        objectName: "signInPassword"
        width: form.width
        label: form.t.passwordLabel
        hint: form.t.passwordHint
        iconName: "lock"
        secret: true
        obscured: Ui.signIn.obscurePassword
        trailing: PasswordEye {}
        text: Ui.signIn.password
        onEdited: (text) => { Ui.signIn.password = text }
        onSubmitted: Ui.signIn.submitSignIn()
    }
    Item {
        width: form.width
        height: Math.max(website.implicitHeight, forgot.implicitHeight)
        PxLinkButton {
            id: website
            label: form.t.visitWebsite
            iconName: "open_in_new"
            onTapped: Ui.signIn.openLink(Ui.signIn.siteUrl)
        }
        PxLinkButton {
            id: forgot
            objectName: "forgotLink"
            anchors.right: parent.right
            label: form.t.forgotPassword
            onTapped: Ui.signIn.switchMode(2)
        }
    }
    PxButton {
        objectName: "signInButton"
        width: form.width
        implicitHeight: 44
        label: form.t.signInButton
        busy: Ui.signIn.busy
        onTapped: Ui.signIn.submitSignIn()
    }
}
