import QtQuick
import QtQuick.Window
import Nerovik.Ui

// The Lines tab: header with the test and refresh actions, region chips, search, and the table
// of lines (a list of fixed-height rows, so long lists lay out lazily). Everything comes from
// `screen` (the lines screen's C++ model); a tap on a row hands the line's name back to it.
ListView {
    id: page
    SmoothWheelScroll { id: wheelScroll; target: page }
    readonly property bool scrolling: wheelScroll.scrolling || page.moving
    objectName: "linesPage"
    property var screen
    property bool wide: true
    readonly property real side: 20  // the right inset in both layouts
    readonly property real rowHeight: wide ? 58 : 64
    readonly property var texts: screen.texts
    clip: true
    boundsBehavior: Flickable.StopAtBounds
    model: screen.table
    // No current row: the list is a focus scope and would hand its current row the focus that
    // the search box holds whenever the rows change.
    currentIndex: -1
    // Rows leaving the view are kept for the rows coming in instead of being made anew.
    reuseItems: true
    Component.onCompleted: screen.setWide(wide)
    onWideChanged: screen.setWide(wide)

    // The window clears to the card colour (AppShell.cardBase): the rows at rest leave their
    // fill out, and the page background is drawn here around the table instead, behind the
    // list's content: the margins, above the table's head (the page's header and the head's
    // rounded corners) and from the table's end down.
    readonly property bool onCard: Window.window !== null
                                   && Qt.colorEqual(Window.window.color, Ui.theme.card)
    readonly property real tableX: wide ? 18 : 20
    // Where in the view the rows begin (below the table's head) and end (the table's end).
    readonly property real headEnd: pageHead.y + tableHead.y + tableHead.height - contentY
    readonly property real tableEnd: footerItem ? footerItem.y - contentY : height
    Rectangle {
        parent: page
        z: -1
        visible: page.onCard
        width: page.tableX
        height: page.height
        color: Ui.theme.background
    }
    Rectangle {
        parent: page
        z: -1
        visible: page.onCard
        x: page.width - page.side
        width: page.side
        height: page.height
        color: Ui.theme.background
    }
    Rectangle {
        parent: page
        z: -1
        visible: page.onCard && height > 0
        x: page.tableX
        width: page.width - x - page.side
        height: Math.max(0, Math.min(page.height, page.headEnd))
        color: Ui.theme.background
    }
    Rectangle {
        parent: page
        z: -1
        visible: page.onCard && height > 0
        x: page.tableX
        y: Math.max(0, page.tableEnd)
        width: page.width - x - page.side
        height: Math.max(0, page.height - y)
        color: Ui.theme.background
    }

    // The table's side edges below the rounded corners of its head and of its end: two lines
    // for the whole table instead of two per row, the divider colour over whichever row lies
    // below. They move with the rows, above them, and the view clips them.
    readonly property real edgesTop: pageHead.y + tableHead.y + tableHead.height / 2
    readonly property real edgesBottom: footerItem ? footerItem.y + footerItem.capHeight / 2 : 0
    Rectangle {
        parent: page.contentItem
        z: 2
        visible: page.screen.hasLines && height > 0
        x: page.tableX
        y: page.edgesTop
        width: 1
        height: page.edgesBottom - y
        color: Ui.theme.divider
    }
    Rectangle {
        parent: page.contentItem
        z: 2
        visible: page.screen.hasLines && height > 0
        x: page.width - page.side - 1
        y: page.edgesTop
        width: 1
        height: page.edgesBottom - y
        color: Ui.theme.divider
    }

    // The part above the rows lives beside the list's own header, which is only a spacer for it:
    // a new set of rows makes the list rebuild its header, and that would take the search box's
    // focus away mid-word. As a child of the list it scrolls with the rows.
    header: Item {
        width: 1
        height: pageHead.height
    }
    Column {
        id: pageHead
        parent: page.contentItem
        y: page.headerItem ? page.headerItem.y : 0
        // Not drawn once scrolled out of view: the list only clips it, and its chips, buttons
        // and texts would still be some forty draws in every frame of a scroll.
        opacity: y + height <= page.contentY ? 0 : 1
        // While the list shows its top, it keeps showing it as this part grows or shrinks.
        onHeightChanged: if (page.contentY <= 0) page.contentY = -height
        x: page.wide ? 18 : 20
        width: page.width - x - page.side
        spacing: 12
        topPadding: page.wide ? 2 : 6

        // Header.
        Item {
            width: parent.width
            height: titleBar.height
            PxTabHeader {
                id: titleBar
                title: page.screen.title
                subtitle: page.screen.wideSubtitle
                wide: page.wide
            }
            Row {
                anchors.right: parent.right
                anchors.verticalCenter: parent.verticalCenter
                spacing: 8
                PxButton {
                    visible: page.wide
                    style: "ghost"
                    iconName: "sync"
                    busy: page.screen.refreshing
                    horizontalPadding: 11
                    onTapped: page.screen.refreshSubscription()
                }
                Rectangle {
                    objectName: "autoSelectPill"
                    visible: page.wide && page.screen.autoSelectShown
                    height: 30
                    width: pill.width + 20
                    radius: 15
                    anchors.verticalCenter: parent.verticalCenter
                    color: Ui.theme.card
                    border.width: 1
                    border.color: Ui.theme.divider
                    // A tap anywhere on the pill switches, as on its switch.
                    MouseArea {
                        anchors.fill: parent
                        cursorShape: Qt.PointingHandCursor
                        onClicked: page.screen.toggleAutoSelect()
                    }
                    Row {
                        id: pill
                        anchors.centerIn: parent
                        spacing: 8
                        Text {
                            anchors.verticalCenter: parent.verticalCenter
                            text: page.texts.autoSelect
                            color: Ui.theme.textSecondary
                            font.pointSize: 12.5 * Ui.theme.textPoints
                        }
                        PxSwitch {
                            small: true
                            value: page.screen.autoSelect
                            changeHandler: function() { page.screen.toggleAutoSelect() }
                        }
                    }
                }
                PxButton {
                    objectName: "testButton"
                    style: "ghost"
                    iconName: "speed"
                    label: page.screen.testing ? page.texts.testing : page.texts.test
                    busy: page.screen.testing
                    enabled: page.screen.hasLines && !page.screen.testing
                    opacity: page.screen.hasLines ? 1 : 0.5
                    onTapped: page.screen.testLatency()
                }
            }
        }
        // Narrow layout: the count and the refresh, the reset, the full auto-select card.
        Flow {
            visible: !page.wide
            width: parent.width
            spacing: 10
            Text {
                text: page.screen.narrowSummary
                color: Ui.theme.textTertiary
                font.pointSize: 12.5 * Ui.theme.textPoints
            }
            PxLinkButton {
                label: page.texts.refresh
                iconName: "sync"
                busy: page.screen.refreshing
                onTapped: page.screen.refreshSubscription()
            }
        }
        Text {
            visible: !page.wide && page.screen.narrowReset !== ""
            text: page.screen.narrowReset
            color: Ui.theme.textTertiary
            font.pointSize: 12.5 * Ui.theme.textPoints
        }
        PxCard {
            objectName: "autoSelectCard"
            visible: !page.wide && page.screen.autoSelectShown
            width: parent.width
            height: 64
            Column {
                x: 16
                anchors.verticalCenter: parent.verticalCenter
                Text {
                    text: page.texts.autoSelect
                    color: Ui.theme.textPrimary
                    font.pointSize: 14 * Ui.theme.textPoints
                    font.weight: Font.DemiBold
                }
                Text {
                    text: page.texts.autoSelectHint
                    color: Ui.theme.textTertiary
                    font.pointSize: 12 * Ui.theme.textPoints
                }
            }
            PxSwitch {
                anchors.right: parent.right
                anchors.rightMargin: 16
                anchors.verticalCenter: parent.verticalCenter
                value: page.screen.autoSelect
                changeHandler: function() { page.screen.toggleAutoSelect() }
            }
            MouseArea {
                anchors.fill: parent
                z: -1
                onClicked: page.screen.toggleAutoSelect()
            }
        }

        // The empty state.
        Column {
            visible: !page.screen.hasLines
            width: parent.width
            topPadding: 60
            spacing: 10
            AppIcon {
                anchors.horizontalCenter: parent.horizontalCenter
                name: "cloud_off"
                size: 36
                color: Ui.theme.textTertiary
            }
            Text {
                anchors.horizontalCenter: parent.horizontalCenter
                text: page.texts.noLines
                color: Ui.theme.textPrimary
                font.pointSize: 17 * Ui.theme.textPoints
                font.weight: Font.DemiBold
            }
            Text {
                anchors.horizontalCenter: parent.horizontalCenter
                text: page.screen.noPlan ? page.texts.noPlanHint : page.texts.noLinesHint
                color: Ui.theme.textTertiary
                font.pointSize: 13 * Ui.theme.textPoints
            }
            Row {
                anchors.horizontalCenter: parent.horizontalCenter
                spacing: 10
                PxButton {
                    objectName: "buyPlanButton"
                    visible: page.screen.noPlan
                    label: page.texts.buyPlan
                    onTapped: Ui.tabs.switchTab(2)
                }
                PxButton {
                    style: "ghost"
                    iconName: "sync"
                    label: page.texts.refresh
                    busy: page.screen.refreshing
                    onTapped: page.screen.refreshSubscription()
                }
            }
        }

        // Filters: chips beside the search box (wide), or the search box above them.
        Item {
            visible: page.screen.hasLines
            width: parent.width
            height: page.wide ? 40 : 40 + 10 + 40
            LineSearchBox {
                id: search
                width: page.wide ? 220 : parent.width
                height: page.wide ? 34 : 40
                anchors.right: parent.right
                y: page.wide ? 0 : 0
                hint: page.texts.search
                text: page.screen.query
                onEdited: function(text) { page.screen.setQuery(text) }
            }
            RegionChipBar {
                x: 0
                y: page.wide ? 0 : 50
                width: page.wide ? parent.width - search.width - 12 : parent.width
                height: 40
                chips: page.screen.chips
                compact: page.wide
                onChosen: function(code) { page.screen.selectRegion(code) }
            }
        }

        // The table's head.
        Rectangle {
            id: tableHead
            visible: page.screen.hasLines
            width: parent.width
            height: 40
            radius: 22
            color: Ui.theme.card
            border.width: 1
            border.color: Ui.theme.divider
            Rectangle {  // square lower corners: the rows continue below
                y: parent.height / 2
                x: 1
                width: parent.width - 2
                height: parent.height / 2
                color: Ui.theme.card
            }
            Rectangle {
                anchors.bottom: parent.bottom
                width: parent.width
                height: 1
                color: Ui.theme.divider
            }
            LineColumns {
                anchors.fill: parent
                wide: page.wide
                head: true
                destination: page.texts.destination
                rate: page.texts.rate
                latency: page.texts.latency
                status: page.texts.status
            }
        }
    }

    delegate: LineRow {
        width: page.width - (page.wide ? 18 : 20) - page.side
        x: page.wide ? 18 : 20
        height: page.rowHeight
        wide: page.wide
        onCard: page.onCard
        scrolling: page.scrolling
        texts: page.texts
        onTapped: function(lineName) { page.screen.choose(lineName) }
    }

    footer: Column {
        x: page.wide ? 18 : 20
        opacity: y >= page.contentY + page.height ? 0 : 1  // not drawn below the view either
        width: page.width - x - page.side
        spacing: 12
        bottomPadding: page.wide ? 20 : 100
        readonly property real capHeight: cap.height
        Rectangle {
            id: cap
            visible: page.screen.hasLines
            width: parent.width
            height: page.screen.rowCount === 0 ? 96 : 22
            radius: 22
            color: Ui.theme.card
            border.width: 1
            border.color: Ui.theme.divider
            Rectangle {  // square upper corners: the rows end above
                x: 1
                width: parent.width - 2
                height: parent.height / 2
                color: Ui.theme.card
            }
            Text {
                objectName: "emptyTableText"
                visible: page.screen.rowCount === 0
                anchors.centerIn: parent
                text: page.screen.emptyText
                color: Ui.theme.textTertiary
                font.pointSize: 13 * Ui.theme.textPoints
            }
        }
        PxCard {
            visible: page.screen.hasLines && page.screen.infoNodes.length > 0
            width: parent.width
            padding: 14
            Column {
                width: parent.width
                spacing: 4
                Repeater {
                    model: page.screen.infoNodes
                    Text {
                        required property string modelData
                        width: parent.width
                        text: modelData
                        wrapMode: Text.Wrap
                        color: Ui.theme.textSecondary
                        font.pointSize: 12.5 * Ui.theme.textPoints
                    }
                }
            }
        }
    }
}
