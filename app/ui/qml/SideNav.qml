import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Nerovik.Ui

// The wide layout's navigation: a rounded panel with the tabs, live support and the user card.
Item {
    id: nav
    width: 204 + 14 + 4
    // Drawn once into a texture of its own and shown from there while the page beside it moves:
    // under a software renderer its logo, tabs, icons and card would otherwise cost every frame
    // of a scroll twice what one picture of the navigation does. The picture is drawn over the
    // window without blending, so the navigation covers its whole box (the bands below).
    layer.enabled: true
    // Qt 6.4's software renderer keeps a layer's picture when only texts inside it changed (the
    // tabs' words after a language switch): the picture is made anew on every language or theme
    // change, once all the texts and colours have theirs.
    function redrawLayer() {
        layer.enabled = false
        Qt.callLater(function() { nav.layer.enabled = true })
    }
    Connections {
        target: Ui.texts
        function onChanged() { nav.redrawLayer() }
    }
    Connections {
        target: Ui.theme
        function onChanged() { nav.redrawLayer() }
    }
    readonly property int current: Ui.tabs.currentTab
    readonly property color highlight: Ui.theme.dark ? Ui.theme.tint("white", 0.12, Ui.theme.midColor)
                                                     : Ui.theme.tint("white", 0.85, Ui.theme.midColor)
    readonly property var items: [
        { tab: 0, icon: "home", label: Ui.texts.tabHome },
        { tab: 1, icon: "flight_takeoff", label: Ui.texts.tabLines },
        { tab: 2, icon: "confirmation_number", label: Ui.texts.tabPlans },
        { tab: 3, icon: "receipt_long", label: Ui.texts.tabOrders },
        { tab: 4, icon: "campaign", label: Ui.texts.tabNotices }
    ]

    // The page background around the panel, under its border and its rounded corners (also
    // where the window clears to another colour, AppShell.cardBase); the panel's own fill covers
    // the rest.
    Rectangle {
        width: panel.x + 2
        height: nav.height
        color: Ui.theme.background
    }
    Rectangle {
        x: panel.x + panel.width - 2
        width: nav.width - x
        height: nav.height
        color: Ui.theme.background
    }
    Rectangle {
        width: nav.width
        height: panel.y + panel.radius + 2
        color: Ui.theme.background
    }
    Rectangle {
        y: panel.y + panel.height - panel.radius - 2
        width: nav.width
        height: nav.height - y
        color: Ui.theme.background
    }

    // The panel: a rounded rectangle with a hairline border. Drawn whole it is one blended shape
    // as tall as the window in every frame; only its rounded ends are drawn so (each its band of
    // the whole shape), the middle is an opaque fill with the border already blended over the
    // page background beside it.
    Item {
        id: panel
        anchors.fill: parent
        anchors.leftMargin: 14
        anchors.topMargin: 4
        anchors.rightMargin: 4
        anchors.bottomMargin: 14
        readonly property real radius: 24
        readonly property color edge: Qt.tint(Ui.theme.background, Ui.theme.hairline)

        Repeater {
            model: 2  // the top end, the bottom end
            Item {
                required property int index
                y: index === 0 ? 0 : panel.height - height
                width: panel.width
                height: panel.radius
                clip: true
                Rectangle {
                    y: -parent.y
                    width: panel.width
                    height: panel.height
                    radius: panel.radius
                    color: Ui.theme.midColor
                    border.width: 1
                    border.color: Ui.theme.hairline
                }
            }
        }
        Rectangle {
            y: panel.radius
            width: panel.width
            height: panel.height - 2 * panel.radius
            color: Ui.theme.midColor
            Rectangle { width: 1; height: parent.height; color: panel.edge }
            Rectangle { x: parent.width - 1; width: 1; height: parent.height; color: panel.edge }
        }

        ColumnLayout {
            anchors.fill: parent
            anchors.leftMargin: 12
            anchors.topMargin: 18
            anchors.rightMargin: 12
            anchors.bottomMargin: 12
            spacing: 0

            Row {
                Layout.leftMargin: 8
                Layout.topMargin: 4
                Layout.bottomMargin: 20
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

            Item {
                Layout.fillWidth: true
                Layout.preferredHeight: nav.items.length * 42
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
                                PxToolTip {
                                    visible: dotHover.hovered
                                    text: Ui.texts.connectedPrefix + Ui.session.lineName
                                }
                            }
                        }
                    }
                }
            }

            Item { Layout.fillHeight: true }

            SideNavItem {
                visible: Ui.session.canContactSupport
                Layout.fillWidth: true
                Layout.bottomMargin: 6
                iconName: "chat"
                label: Ui.texts.liveSupport
                action: function() { Ui.session.contactSupport() }
            }

            PxPressable {
                id: userCard
                objectName: "userCard"
                Layout.fillWidth: true
                Layout.preferredHeight: cardRow.implicitHeight + 20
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
