import QtQuick
import QtQuick.Controls
import Nerovik.Ui

// The wide layout's navigation: a rounded panel with the tabs, live support and the user card.
Item {
    id: nav
    width: 204 + 14 + 4
    readonly property int current: Ui.tabs.currentTab
    // The panel's content: 12 in from its sides, 18 below its top and 12 above its bottom.
    readonly property real contentX: between.panelX + 12
    readonly property real contentWidth: between.panelWidth - 24
    readonly property color highlight: Ui.theme.dark ? Ui.theme.tint("white", 0.12, Ui.theme.midColor)
                                                     : Ui.theme.tint("white", 0.85, Ui.theme.midColor)
    readonly property var items: [
        { tab: 0, icon: "home", label: Ui.texts.tabHome },
        { tab: 1, icon: "flight_takeoff", label: Ui.texts.tabLines },
        { tab: 2, icon: "confirmation_number", label: Ui.texts.tabPlans },
        { tab: 3, icon: "receipt_long", label: Ui.texts.tabOrders },
        { tab: 4, icon: "campaign", label: Ui.texts.tabNotices }
    ]

    // The navigation is two pictures, its top (the panel's upper end, the logo and the tabs) and
    // its foot (live support, the user card and the panel's lower end), each drawn once into a
    // texture of its own and shown from there while the page beside it moves, and the flat part
    // between them drawn straight: under a software renderer every pixel taken from a picture in
    // a frame costs several times a flat one. The pictures are drawn over the window without
    // blending, so each holds the background of its part of the navigation as well. A picture
    // would keep what it showed before the navigation was hidden (the narrow layout) whatever
    // changed meanwhile: they are made anew each time it shows.
    SideNavBackdrop {
        id: between
        y: top.height
        visible: height > 0
        width: nav.width
        height: foot.y - y
        ends: false
    }

    Item {
        id: top
        width: nav.width
        height: topColumn.y + topColumn.height
        layer.enabled: nav.visible
        SideNavBackdrop {
            width: nav.width
            height: nav.height
        }
        Column {
            id: topColumn
            x: nav.contentX
            y: between.panelY + 18
            width: nav.contentWidth
            Item {
                width: parent.width
                height: logo.y + logo.height + 20
                Row {
                    id: logo
                    x: 8
                    y: 4
                    spacing: 10
                    Rectangle {
                        width: 30
                        height: 30
                        radius: 9
                        color: "#2F8CFF"
                        AppLogo {
                            anchors.centerIn: parent
                            size: 20
                            ink: "white"
                            accent: Qt.rgba(1, 1, 1, 0.8)
                        }
                    }
                    Text {
                        anchors.verticalCenter: parent.verticalCenter
                        text: Ui.texts.productName
                        color: Ui.theme.textPrimary
                        font.pointSize: (17) * Ui.theme.textPoints
                        font.weight: Font.Bold
                    }
                }
            }
            Item {
                width: parent.width
                height: nav.items.length * 42
                Rectangle {
                    visible: nav.current < 5
                    width: parent.width
                    height: 40
                    y: nav.current * 42
                    radius: 12
                    color: nav.highlight
                    border.width: Ui.theme.dark ? 0 : 1
                    border.color: Ui.theme.divider
                }
                Column {
                    width: parent.width
                    spacing: 2
                    Repeater {
                        model: nav.items
                        SideNavItem {
                            required property var modelData
                            width: parent.width
                            iconName: modelData.icon
                            label: modelData.label
                            selected: nav.current === modelData.tab
                            action: function() { Ui.tabs.switchTab(modelData.tab) }
                            PxCountBadge {
                                visible: modelData.tab === 3 && Ui.session.pendingOrders > 0
                                count: Math.min(99, Ui.session.pendingOrders)
                            }
                            PxDot {
                                visible: modelData.tab === 4 && Ui.session.unseenNotice
                                diameter: 7
                                color: Ui.theme.primary
                            }
                            PxDot {
                                id: connectedDot
                                visible: modelData.tab === 0 && Ui.session.connected
                                diameter: 7
                                color: "#16B364"
                                HoverHandler { id: dotHover }
                                ToolTip.visible: dotHover.hovered
                                ToolTip.text: Ui.texts.connectedPrefix + Ui.session.lineName
                            }
                        }
                    }
                }
            }
        }
    }

    Item {
        id: foot
        y: nav.height - height
        width: nav.width
        height: footColumn.height + 12 + between.panelBelow
        layer.enabled: nav.visible
        SideNavBackdrop {
            y: -foot.y
            width: nav.width
            height: nav.height
        }
        Column {
            id: footColumn
            x: nav.contentX
            width: nav.contentWidth
            spacing: 6
            SideNavItem {
                visible: Ui.session.canContactSupport
                width: parent.width
                iconName: "chat"
                label: Ui.texts.liveSupport
                action: function() { Ui.session.contactSupport() }
            }

            PxPressable {
                id: userCard
                objectName: "userCard"
                width: parent.width
                height: cardRow.implicitHeight + 20
                radius: 16
                readonly property bool current: nav.current === 5
                readonly property color fill: current ? nav.highlight
                    : Ui.theme.tint("white", Ui.theme.dark ? 0.06 : 0.55, Ui.theme.midColor)
                baseColor: fill
                hoverColor: Ui.theme.tint(Ui.theme.textPrimary, 0.04, fill)
                color: hovered ? hoverColor : fill
                border.width: 1
                border.color: current ? Ui.theme.tint(Ui.theme.primary, 0.45, Ui.theme.midColor)
                                      : Ui.theme.divider
                action: function() { Ui.tabs.switchTab(5) }
                Row {
                    id: cardRow
                    x: 10
                    anchors.verticalCenter: parent.verticalCenter
                    spacing: 10
                    AccountAvatar {
                        diameter: 34
                        name: Ui.session.email
                        anchors.verticalCenter: parent.verticalCenter
                    }
                    Column {
                        spacing: 2
                        anchors.verticalCenter: parent.verticalCenter
                        width: userCard.width - 10 - 34 - 10 - 10
                        Text {
                            width: parent.width
                            text: Ui.session.email
                            elide: Text.ElideRight
                            color: Ui.theme.textPrimary
                            font.pointSize: (13) * Ui.theme.textPoints
                            font.weight: Font.DemiBold
                        }
                        Text {
                            width: parent.width
                            text: Ui.texts.locale && Ui.session.planName === "" ? Ui.texts.noPlan
                                                             : Ui.texts.planName(Ui.session.planName)
                            elide: Text.ElideRight
                            color: Ui.theme.textSecondary
                            font.pointSize: (12) * Ui.theme.textPoints
                        }
                    }
                }
            }
        }
    }
}
