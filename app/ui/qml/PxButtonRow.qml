import QtQuick

// Buttons right-aligned, 8 px apart, 16 px below what comes before.
Item {
    default property alias buttons: row.data
    implicitHeight: row.implicitHeight + 16
    implicitWidth: row.implicitWidth
    Row {
        id: row
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        spacing: 8
    }
}
