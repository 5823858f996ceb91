import QtQuick
import QtQuick.Controls
import Nerovik.Ui

// The app's tooltip, declared inside the item it explains: the theme's card and text colours,
// so that the dark theme has no light tip from the controls' default style.
ToolTip {
    id: tip
    delay: 400
    padding: 8
    contentItem: Text {
        text: tip.text
        color: Ui.theme.textPrimary
        font.pointSize: 12 * Ui.theme.textPoints
    }
    background: Rectangle {
        objectName: "toolTipBackground"
        color: Ui.theme.card
        radius: 8
        border.width: 1
        border.color: Ui.theme.divider
    }
}
