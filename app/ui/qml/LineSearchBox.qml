import QtQuick
import Nerovik.Ui

// The pill-shaped search field: a search glyph, the hint while empty, a clear button while not.
// `edited` carries every change of the text.
Rectangle {
    id: box
    objectName: "lineSearchBox"
    property string hint
    property alias text: input.text
    signal edited(string text)
    radius: height / 2
    color: Ui.theme.card
    border.width: input.activeFocus ? 1.5 : 1
    border.color: input.activeFocus ? Ui.theme.primary : Ui.theme.divider

    AppIcon {
        id: glyph
        x: 12
        anchors.verticalCenter: parent.verticalCenter
        name: "search"
        size: 15
        color: Ui.theme.textTertiary
    }
    TextInput {
        id: input
        objectName: "searchInput"
        anchors.left: glyph.right
        anchors.leftMargin: 8
        anchors.right: clear.visible ? clear.left : parent.right
        anchors.rightMargin: 8
        anchors.verticalCenter: parent.verticalCenter
        clip: true
        color: Ui.theme.textPrimary
        selectionColor: Ui.theme.primary
        font.pointSize: 13 * Ui.theme.textPoints
        onTextEdited: box.edited(text)
        Text {
            visible: input.text === ""
            anchors.verticalCenter: parent.verticalCenter
            text: box.hint
            color: Ui.theme.textTertiary
            font: input.font
        }
    }
    Item {
        id: clear
        visible: input.text !== ""
        width: 28
        height: parent.height
        anchors.right: parent.right
        anchors.rightMargin: 4
        AppIcon {
            anchors.centerIn: parent
            name: "close"
            size: 13
            color: Ui.theme.textTertiary
        }
        MouseArea {
            anchors.fill: parent
            cursorShape: Qt.PointingHandCursor
            onClicked: {
                input.text = ""
                box.edited("")
            }
        }
    }
}
