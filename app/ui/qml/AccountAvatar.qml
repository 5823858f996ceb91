import QtQuick
import Nerovik.Ui

// The user's circle: the first letter of the name on the brand blue, or a person glyph.
Rectangle {
    property real diameter: 34
    property string name
    readonly property string initial: name.trim().length > 0 ? name.trim().charAt(0).toUpperCase() : ""
    width: diameter
    height: diameter
    radius: diameter / 2
    color: "#3A6BFF"
    Text {
        visible: parent.initial !== ""
        anchors.centerIn: parent
        text: parent.initial
        color: "white"
        font.pointSize: (parent.diameter * 0.44) * Ui.theme.textPoints
        font.weight: Font.DemiBold
    }
    AppIcon {
        visible: parent.initial === ""
        anchors.centerIn: parent
        name: "person"
        size: parent.diameter * 0.58
        color: "white"
    }
}
