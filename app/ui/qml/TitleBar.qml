import QtQuick
import QtQuick.Window
import Nerovik.Ui

// The window has no system caption: this row drags it, maximises it on a double click, and
// carries the new-version badge and the window buttons.
Item {
    id: bar
    height: 36

    function toggleMaximize() {
        const w = bar.Window.window
        if (w.visibility === Window.Maximized) w.showNormal()
        else w.showMaximized()
    }

    Row {
        anchors.fill: parent
        MouseArea {
            id: drag
            objectName: "titleDrag"
            width: bar.width - buttons.width - badgeBox.width
            height: bar.height
            onPressed: {
                const w = bar.Window.window
                if (w.visibility !== Window.FullScreen) w.startSystemMove()
            }
            onDoubleClicked: bar.toggleMaximize()
        }
        Item {
            id: badgeBox
            width: badge.visible ? badge.width + 8 : 0
            height: bar.height
            Rectangle {
                id: badge
                objectName: "newVersionBadge"
                visible: Ui.session.newVersion !== ""
                anchors.verticalCenter: parent.verticalCenter
                height: 22
                width: badgeRow.implicitWidth + 16
                radius: 11
                color: badgeMouse.containsMouse ? Ui.theme.surfaceAlt
                                                : Ui.theme.tint(Ui.theme.primary, 0.12, Ui.theme.background)
                Row {
                    id: badgeRow
                    anchors.centerIn: parent
                    spacing: 5
                    AppIcon {
                        name: "system_update"
                        size: 12
                        color: Ui.theme.primary
                        anchors.verticalCenter: parent.verticalCenter
                    }
                    Text {
                        text: Ui.texts.newVersionPrefix + Ui.session.newVersion
                        color: Ui.theme.primary
                        font.pointSize: (11.5) * Ui.theme.textPoints
                        font.weight: Font.Medium
                        anchors.verticalCenter: parent.verticalCenter
                    }
                }
                MouseArea {
                    id: badgeMouse
                    anchors.fill: parent
                    hoverEnabled: true
                    cursorShape: Qt.PointingHandCursor
                    onClicked: Ui.session.checkForUpdate()
                }
            }
        }
        Row {
            id: buttons
            TitleBarButton {
                iconName: "remove"
                tooltip: Ui.texts.minimize
                action: function() { bar.Window.window.showMinimized() }
            }
            TitleBarButton {
                iconName: "crop_square"
                tooltip: Ui.texts.maximize
                action: function() { bar.toggleMaximize() }
            }
            WindowCloseButton {
                onTapped: Ui.requestClose(bar.Window.window)
            }
        }
    }
}
