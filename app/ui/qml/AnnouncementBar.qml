import QtQuick
import QtQuick.Controls
import Nerovik.Ui

// The configuration's announcement on Home: the text (up to three lines) and a close button.
Item {
    id: bar
    property string text
    signal closed()
    implicitHeight: box.height

    Rectangle {
        id: box
        width: bar.width
        height: Math.max(row.height, 28) + 20
        radius: 12
        readonly property color primary: Ui.theme.primary
        color: Qt.rgba(primary.r, primary.g, primary.b, Ui.theme.dark ? 0.14 : 0.07)
        border.width: 1
        border.color: Qt.rgba(primary.r, primary.g, primary.b, 0.25)
        Row {
            id: row
            x: 14
            anchors.verticalCenter: parent.verticalCenter
            width: box.width - 22
            spacing: 10
            AppIcon {
                anchors.verticalCenter: parent.verticalCenter
                name: "campaign"
                size: 18
                color: Ui.theme.primary
            }
            Text {
                objectName: "announcementText"
                anchors.verticalCenter: parent.verticalCenter
                width: row.width - 18 - close.width - 2 * row.spacing
                text: bar.text
                color: Ui.theme.textPrimary
                font.pointSize: 13 * Ui.theme.textPoints
                lineHeight: 1.4
                wrapMode: Text.Wrap
                maximumLineCount: 3
                elide: Text.ElideRight
            }
            PxPressable {
                id: close
                objectName: "announcementClose"
                anchors.verticalCenter: parent.verticalCenter
                width: 28
                height: 28
                radius: 14
                baseColor: "transparent"
                action: function() { bar.closed() }
                AppIcon {
                    anchors.centerIn: parent
                    name: "close"
                    size: 16
                    color: Ui.theme.textSecondary
                }
                PxToolTip {
                    visible: close.hovered
                    text: Ui.texts.close
                }
            }
        }
    }
}
