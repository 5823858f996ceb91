import QtQuick
import Nerovik.Ui

// The shared card: the palette's card fill with a hairline border.
Rectangle {
    property real padding: 0
    default property alias content: inner.data
    radius: 16
    color: Ui.theme.card
    border.width: 1
    border.color: Ui.theme.divider
    implicitHeight: inner.childrenRect.height + padding * 2
    Item {
        id: inner
        anchors.fill: parent
        anchors.margins: parent.padding
    }
}
