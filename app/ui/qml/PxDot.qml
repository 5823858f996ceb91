import QtQuick

Rectangle {
    property real diameter: 7
    width: diameter
    height: diameter
    radius: diameter / 2
}
