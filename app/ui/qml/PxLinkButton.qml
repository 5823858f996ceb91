import QtQuick
import Nerovik.Ui

Item {
    id: link
    property string label
    property string iconName
    property real fontSize: 12.5
    property bool busy: false
    signal tapped()
    implicitWidth: row.implicitWidth
    implicitHeight: row.implicitHeight

    Row {
        id: row
        spacing: 3
        PxSpinner {
            visible: link.busy
            diameter: 11
            color: Ui.theme.primary
            anchors.verticalCenter: parent.verticalCenter
        }
        AppIcon {
            visible: !link.busy && link.iconName !== ""
            name: link.iconName
            size: 12
            color: Ui.theme.primary
            anchors.verticalCenter: parent.verticalCenter
        }
        Text {
            text: link.label
            color: Ui.theme.primary
            font.pointSize: (link.fontSize) * Ui.theme.textPoints
            font.weight: Font.DemiBold
            lineHeight: 1.2
        }
    }
    MouseArea {
        anchors.fill: parent
        enabled: !link.busy
        cursorShape: Qt.PointingHandCursor
        onClicked: link.tapped()
    }
}
