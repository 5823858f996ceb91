import QtQuick
import Nerovik.Ui

// The home tab: the connect card (wide or compact), the current line, the announcement and the
// newest notice, the frequent lines and the plan summary cards.
// Everything it shows comes from `model` (the home screen's C++ model).
Flickable {
    id: page
    SmoothWheelScroll { target: page }
    objectName: "homePage"
    property var model
    property bool wide: true
    // The compact card ends with the map from 680 px of window height, else with the line tile.
    readonly property bool mapShown: model.mapShown(Window.window ? Window.window.height : height)
    contentHeight: column.height + (wide ? 20 : 100)
    clip: true
    boundsBehavior: Flickable.StopAtBounds

    Column {
        id: column
        x: page.wide ? 24 : 20
        y: page.wide ? 8 : 6
        width: page.width - x - (page.wide ? 24 : 20)
        spacing: 16

        Item {
            width: parent.width
            height: header.height
            PxTabHeader {
                id: header
                title: Ui.texts.tabHome
                wide: page.wide
            }
            // Compact layout: live support (when the service offers it) and the notices, with a
            // dot while some are unseen.
            Row {
                visible: !page.wide
                anchors.right: parent.right
                anchors.verticalCenter: parent.verticalCenter
                spacing: 4
                Repeater {
                    model: [{ icon: "support_agent", shown: Ui.session.canContactSupport, dot: false,
                              act: function() { Ui.session.contactSupport() } },
                            { icon: "notifications", shown: true, dot: Ui.session.unseenNotice,
                              act: function() { Ui.tabs.switchTab(4) } }]
                    Item {
                        required property var modelData
                        objectName: "homeHeaderButton"
                        visible: modelData.shown
                        width: 36
                        height: 36
                        AppIcon {
                            anchors.centerIn: parent
                            name: modelData.icon
                            size: 20
                            color: Ui.theme.textPrimary
                        }
                        PxDot {
                            visible: modelData.dot
                            x: 24
                            y: 6
                            diameter: 7
                            color: Ui.theme.error
                        }
                        MouseArea {
                            anchors.fill: parent
                            cursorShape: Qt.PointingHandCursor
                            onClicked: modelData.act()
                        }
                    }
                }
            }
            PxSegmented {
                visible: page.wide
                width: 150
                height: 34
                anchors.right: parent.right
                anchors.verticalCenter: parent.verticalCenter
                items: modeItems.items
                selected: page.model.globalMode
                changeHandler: function(value) { page.model.setGlobal(value) }
            }
        }

        SubscriptionErrorStrip {
            objectName: "subscriptionErrorStrip"
            width: parent.width
            model: page.model.subscriptionError
        }

        PlanWarningBanner {
            objectName: "planWarningBanner"
            width: parent.width
            model: page.model.planWarnings
        }

        QtObject {
            id: modeItems
            readonly property var items: [{ value: false, label: page.model.texts.rule },
                                          { value: true, label: page.model.texts.global }]
        }

        // The connect card.
        Rectangle {
            id: card
            objectName: "connectCard"
            width: parent.width
            // Wide: the button part beside the map while the map keeps 260 px, else above it.
            readonly property real buttonPart: Math.max(340, Math.min(420, width * 0.46))
            readonly property bool sideBySide: page.wide && width - buttonPart >= 260
            height: page.wide ? (sideBySide ? 236 : 436) : compact.height
            radius: 22
            color: Ui.theme.card
            border.width: 1
            border.color: Ui.theme.divider

            // Wide layout.
            Item {
                id: wideButtonPart
                visible: page.wide
                width: card.sideBySide ? card.buttonPart : card.width
                height: 236
                ConnectButton {
                    id: wideButton
                    x: 28
                    anchors.verticalCenter: parent.verticalCenter
                    diameter: 124
                    status: page.model.status
                    connecting: page.model.connecting
                    notReady: page.model.notReady
                    tooltip: page.model.connectTooltip
                    onPressed: page.model.toggleConnection()
                }
                StatusPanel {
                    anchors.left: wideButton.right
                    anchors.leftMargin: 22
                    anchors.right: parent.right
                    anchors.rightMargin: 16
                    anchors.verticalCenter: parent.verticalCenter
                    model: page.model
                    titleSize: 28
                }
            }
            LineMapPanel {
                visible: page.wide
                // Inside the card's 1 px border.
                x: card.sideBySide ? card.buttonPart : 1
                y: card.sideBySide ? 1 : 236
                width: card.width - x - 1
                height: card.height - y - 1
                inset: 16
                corners: card.sideBySide ? [0, 21, 21, 0] : [0, 0, 21, 21]
                line: page.model.currentLine
                onTileTapped: Ui.tabs.switchTab(1)
            }

            // Compact layout.
            Column {
                id: compact
                visible: !page.wide
                width: card.width
                spacing: 12
                topPadding: 16
                bottomPadding: page.mapShown ? 0 : 16
                Row {
                    x: 16
                    spacing: 16
                    ConnectButton {
                        id: compactButton
                        diameter: 104
                        status: page.model.status
                        connecting: page.model.connecting
                        notReady: page.model.notReady
                        tooltip: page.model.connectTooltip
                        onPressed: page.model.toggleConnection()
                    }
                    StatusPanel {
                        width: card.width - compactButton.width - 48
                        model: page.model
                        titleSize: 22
                    }
                }
                Item {
                    x: 16
                    width: card.width - 32
                    height: 36
                    Text {
                        anchors.verticalCenter: parent.verticalCenter
                        text: page.model.texts.proxyMode
                        color: Ui.theme.textSecondary
                        font.pointSize: 13.5 * Ui.theme.textPoints
                    }
                    PxSegmented {
                        width: 140
                        height: 32
                        anchors.right: parent.right
                        anchors.verticalCenter: parent.verticalCenter
                        items: modeItems.items
                        selected: page.model.globalMode
                        changeHandler: function(value) { page.model.setGlobal(value) }
                    }
                }
                LineMapPanel {
                    objectName: "compactMap"
                    visible: page.mapShown
                    x: 1
                    width: card.width - 2
                    height: 196
                    inset: 12
                    corners: [0, 0, 21, 21]
                    line: page.model.currentLine
                    onTileTapped: Ui.tabs.switchTab(1)
                }
                CurrentLineTile {
                    objectName: "compactTile"
                    visible: !page.mapShown
                    x: 16
                    width: card.width - 32
                    line: page.model.currentLine
                    onTapped: Ui.tabs.switchTab(1)
                }
            }
        }

        HomeNoticesArea {
            objectName: "homeNoticesArea"
            width: parent.width
            model: page.model.notices
        }

        // Frequent lines.
        Column {
            objectName: "frequentLines"
            visible: page.model.frequentLines.length > 0
            width: parent.width
            spacing: 10
            Item {
                width: parent.width
                height: 24
                Text {
                    anchors.verticalCenter: parent.verticalCenter
                    text: page.model.texts.frequent
                    color: Ui.theme.textPrimary
                    font.pointSize: 16 * Ui.theme.textPoints
                    font.weight: Font.DemiBold
                }
                PxLinkButton {
                    anchors.right: parent.right
                    anchors.verticalCenter: parent.verticalCenter
                    label: page.model.texts.allLines
                    iconName: "chevron_right"
                    onTapped: page.model.openLines()
                }
            }
            Flickable {
                width: parent.width
                height: 96
                contentWidth: tiles.width
                clip: true
                interactive: !page.wide
                boundsBehavior: Flickable.StopAtBounds
                Row {
                    id: tiles
                    spacing: 12
                    Repeater {
                        model: page.model.frequentLines
                        FrequentLineTile {
                            required property var modelData
                            line: modelData
                            width: page.wide ? (column.width - 36) / 4 : 200
                            onTapped: page.model.chooseFrequentLine(modelData.name)
                        }
                    }
                }
            }
        }

        // The plan summary cards: side by side in the wide layout, else one above the other.
        Grid {
            objectName: "planSummaryCards"
            readonly property var cardsModel: page.model.summaryCards
            visible: !!cardsModel
            width: parent.width
            columns: page.wide ? 2 : 1
            columnSpacing: 14
            rowSpacing: 12
            Repeater {
                model: parent.cardsModel ? parent.cardsModel.cards : []
                PlanSummaryCard {
                    required property var modelData
                    required property int index
                    card: modelData
                    width: page.wide ? (column.width - 14) / 2 : column.width
                    colors: index === 0 ? ["#7CC8FF", "#2F8CFF"] : ["#34D399", "#16B364"]
                    onAct: page.model.summaryCards.act(index)
                }
            }
        }
    }
}
