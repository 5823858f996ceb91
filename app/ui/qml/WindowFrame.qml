import QtQuick
import Nerovik.Ui

// Every route sits in it: the page background, the window's own title bar (36 px) and the
// content below.
Item {
    id: frame
    default property alias content: body.data

    Rectangle {
        anchors.fill: parent
        color: Ui.theme.background
    }
    TitleBar {
        id: titleBar
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: parent.top
    }
    Item {
        id: body
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: titleBar.bottom
        anchors.bottom: parent.bottom
    }
}
