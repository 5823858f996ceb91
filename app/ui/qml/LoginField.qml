import QtQuick
import Nerovik.Ui

// A text field of the sign-in forms: label above, leading icon, hint while empty, and an
// optional trailing element (the eye toggle, the code button). A secret field hides its text
// while `obscured`.
Column {
    id: field
    property string label
    property string hint
    property string iconName
    property alias text: input.text
    property bool secret: false
    property bool obscured: true
    property int inputHints: Qt.ImhNone
    property Component trailing: null
    readonly property alias input: input
    signal edited(string text)
    signal submitted()
    spacing: 6

    Text {
        text: field.label
        color: Ui.theme.textSecondary
        font.pointSize: (12.5) * Ui.theme.textPoints
        font.weight: Font.DemiBold
    }
    Rectangle {
        width: field.width
        height: 44
        radius: 12
        color: Ui.theme.tint(Ui.theme.textPrimary, 0.04, Ui.theme.card)
        border.width: input.activeFocus ? 1.5 : 1
        border.color: input.activeFocus ? Ui.theme.primary : Ui.theme.divider

        AppIcon {
            id: leading
            x: 12
            anchors.verticalCenter: parent.verticalCenter
            name: field.iconName
            size: 16
            color: Ui.theme.textTertiary
        }
        TextInput {
            id: input
            anchors.left: leading.right
            anchors.leftMargin: 10
            anchors.right: trailingSlot.left
            anchors.rightMargin: 8
            anchors.verticalCenter: parent.verticalCenter
            echoMode: field.secret && field.obscured ? TextInput.Password : TextInput.Normal
            inputMethodHints: field.inputHints
            color: Ui.theme.textPrimary
            selectionColor: Ui.theme.primary
            selectByMouse: true
            clip: true
            font.pointSize: (14) * Ui.theme.textPoints
            onTextEdited: field.edited(text)
            onAccepted: field.submitted()
        }
        Text {
            anchors.fill: input
            verticalAlignment: Text.AlignVCenter
            visible: input.text === ""
            text: field.hint
            color: Ui.theme.textTertiary
            elide: Text.ElideRight
            font.pointSize: (14) * Ui.theme.textPoints
        }
        Loader {
            id: trailingSlot
            anchors.right: parent.right
            anchors.rightMargin: 6
            anchors.verticalCenter: parent.verticalCenter
            sourceComponent: field.trailing
        }
    }
}
