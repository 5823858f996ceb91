import QtQuick

Rectangle {
    id: root
    color: "#f5f7fb"

    Text {
        anchors.centerIn: parent
        text: "Nerovik"
        font.pixelSize: 28
        color: "#1f5eff"
    }
}
