import QtQuick
import Nerovik.Ui

// A panel text (markdown, HTML or feature JSON) rendered as sanitized rich text in the palette's
// style; it takes no space when there is nothing to show. Links open in the browser.
Text {
    id: view
    property string source
    property real fontSize: 14
    property real lineHeightFactor: 1.45
    property color colour: Ui.theme.textPrimary

    readonly property string html: RichText.html(source, fontSize, Ui.theme.dark)
    visible: html !== ""
    text: html
    textFormat: Text.RichText
    wrapMode: Text.Wrap
    color: colour
    font.pointSize: fontSize * Ui.theme.textPoints
    lineHeight: lineHeightFactor
    lineHeightMode: Text.ProportionalHeight
    onLinkActivated: link => RichText.openLink(link)
    HoverHandler {
        cursorShape: view.hoveredLink !== "" ? Qt.PointingHandCursor : Qt.ArrowCursor
    }
}
