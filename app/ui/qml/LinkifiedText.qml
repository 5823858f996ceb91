import QtQuick
import Nerovik.Ui

// A support-chat message: its web addresses as links, or markdown where allowed and the text
// looks like markdown. 14 px, line height 1.45.
TextEdit {
    id: view
    property string source
    property color colour: Ui.theme.textPrimary
    property bool allowMarkdown: false

    text: RichText.message(source, allowMarkdown, 14, Ui.theme.dark)
    textFormat: TextEdit.RichText
    readOnly: true
    selectByMouse: true
    wrapMode: TextEdit.Wrap
    color: colour
    font.pointSize: 14 * Ui.theme.textPoints
    onLinkActivated: link => RichText.openLink(link)
    HoverHandler {
        cursorShape: view.hoveredLink !== "" ? Qt.PointingHandCursor : Qt.IBeamCursor
    }
}
