import QtQuick
import Nerovik.Ui

// The narrow layout's tab bar: Home, Lines, Plans and Me in a rounded panel 60 px high.
Item {
    id: bar
    objectName: "bottomTabBar"
    readonly property var items: [
        { tab: 0, icon: "home", label: Ui.texts.tabHome },
        { tab: 1, icon: "flight_takeoff", label: Ui.texts.tabLines },
        { tab: 2, icon: "confirmation_number", label: Ui.texts.tabPlans },
        { tab: 5, icon: "", label: Ui.texts.tabMe }
    ]
    readonly property int position: {
        for (let i = 0; i < items.length; ++i)
            if (items[i].tab === Ui.tabs.currentTab) return i
        return -1
    }
    height: 60 + 4 + 10

    Rectangle {
        id: panel
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: parent.top
        anchors.leftMargin: 16
        anchors.rightMargin: 16
        height: 60
        radius: 26
        color: Ui.theme.midColor
        border.width: 1
        border.color: Ui.theme.hairline
        readonly property real slot: (width - 12) / 4

        Rectangle {
            objectName: "tabHighlight"
            visible: bar.position >= 0
            y: 6
            height: 48
            x: 12 + bar.position * panel.slot
            width: panel.slot - 12
            radius: 18
            color: Ui.theme.tint(Ui.theme.primary, Ui.theme.dark ? 0.22 : 0.12, Ui.theme.midColor)
        }
        Row {
            x: 6
            Repeater {
                model: bar.items
                Item {
                    required property var modelData
                    required property int index
                    readonly property bool selected: Ui.tabs.currentTab === modelData.tab
                    width: panel.slot
                    height: 60
                    Column {
                        anchors.centerIn: parent
                        spacing: 4
                        AppIcon {
                            visible: modelData.icon !== ""
                            anchors.horizontalCenter: parent.horizontalCenter
                            name: modelData.icon
                            size: 18
                            color: selected ? Ui.theme.primary : Ui.theme.textSecondary
                        }
                        AccountAvatar {
                            visible: modelData.icon === ""
                            anchors.horizontalCenter: parent.horizontalCenter
                            diameter: 22
                            name: Ui.session.email
                        }
                        Text {
                            anchors.horizontalCenter: parent.horizontalCenter
                            text: modelData.label
                            font.pointSize: (10.5) * Ui.theme.textPoints
                            font.weight: selected ? Font.DemiBold : Font.Medium
                            color: selected ? Ui.theme.primary : Ui.theme.textSecondary
                        }
                    }
                    MouseArea {
                        anchors.fill: parent
                        cursorShape: Qt.PointingHandCursor
                        onClicked: Ui.tabs.switchTab(modelData.tab)
                    }
                }
            }
        }
    }
}
