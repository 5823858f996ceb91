import QtQuick
import Nerovik.Ui

// Every route sits in it: the window's own title bar (36 px) and the content below. The page
// background beneath is the root's (a second full-window fill here would cost every frame).
Item {
    id: frame
    default property alias content: body.data
    // Drawn under the title bar when the window clears to another colour than the page's.
    property color titleBackground: "transparent"

    Rectangle {
        visible: frame.titleBackground.a > 0
        width: parent.width
        height: titleBar.height
        color: frame.titleBackground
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
