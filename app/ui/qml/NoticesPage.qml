import QtQuick
import Nerovik.Ui

// The notices: in the wide layout the list beside the chosen notice (showing the tab marks the
// newest seen); in the narrow one the list, a tap opening the notice in a dialog.
Item {
    id: page
    objectName: "noticesPage"
    property var model
    property bool wide: true
    property var opened: null
    readonly property bool tabCurrent: Ui.tabs.currentTab === 4

    onWideChanged: model.setWide(wide)
    onTabCurrentChanged: if (tabCurrent && wide) Qt.callLater(function() { page.model.tabShown() })
    Component.onCompleted: {
        model.setWide(wide)
        if (tabCurrent && wide) Qt.callLater(function() { page.model.tabShown() })
    }

    PxTabHeader {
        id: header
        x: page.wide ? 24 : 20
        y: page.wide ? 8 : 6
        width: page.width - 2 * x
        title: page.model.texts.notices
        wide: page.wide
    }

    StaleDataBanner {
        id: stale
        visible: page.model.showingSaved
        x: header.x
        anchors.top: header.bottom
        anchors.topMargin: 8
        width: header.width
        reason: page.model.errorMessage
        onRetry: page.model.retry()
    }

    Item {
        id: body
        x: header.x
        anchors.top: stale.visible ? stale.bottom : header.bottom
        anchors.topMargin: 12
        anchors.bottom: parent.bottom
        width: header.width

        SkeletonList {
            visible: page.model.view === "loading"
            width: parent.width
            count: 5
            rowHeight: 92
        }

        Column {
            visible: page.model.view === "empty" || page.model.view === "error"
            anchors.centerIn: parent
            width: Math.min(parent.width, 360)
            spacing: 8
            AppIcon {
                anchors.horizontalCenter: parent.horizontalCenter
                name: page.model.view === "empty" ? "campaign" : "cloud_off"
                size: 40
                color: Ui.theme.textTertiary
            }
            Text {
                width: parent.width
                horizontalAlignment: Text.AlignHCenter
                text: page.model.view === "empty" ? page.model.texts.emptyTitle : page.model.texts.errorTitle
                color: Ui.theme.textPrimary
                font.pointSize: 16 * Ui.theme.textPoints
                font.weight: Font.DemiBold
            }
            Text {
                width: parent.width
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.Wrap
                text: page.model.view === "empty" ? page.model.texts.emptyMessage : page.model.errorMessage
                color: Ui.theme.textSecondary
                font.pointSize: 13 * Ui.theme.textPoints
            }
            PxButton {
                visible: page.model.view === "error"
                anchors.horizontalCenter: parent.horizontalCenter
                height: 40
                label: Ui.texts.retry
                style: "ghost"
                iconName: "sync"
                onTapped: page.model.retry()
            }
        }

        Flickable {
            id: listPane
            SmoothWheelScroll { target: listPane }
            visible: page.model.view === "data"
            width: page.wide ? 300 : parent.width
            height: parent.height
            contentHeight: listCard.height + 20
            clip: true
            boundsBehavior: Flickable.StopAtBounds
            PxCard {
                id: listCard
                width: listPane.width
                height: rowsColumn.height
                clip: true
                Column {
                    id: rowsColumn
                    width: parent.width
                    Repeater {
                        model: page.model.rows
                        PxPressable {
                            required property var modelData
                            required property int index
                            objectName: "noticeRow"
                            width: rowsColumn.width
                            height: rowText.height + 26
                            baseColor: modelData.selected ? Ui.theme.tint(Ui.theme.primary, 0.08, Ui.theme.card) : Ui.theme.card
                            color: modelData.selected ? baseColor : (hovered ? hoverColor : "transparent")
                            action: function() {
                                if (page.wide) page.model.selectRow(modelData.id)
                                else page.opened = page.model.openRow(modelData.id)
                            }
                            Rectangle {
                                visible: modelData.selected
                                width: 4
                                height: parent.height
                                color: Ui.theme.primary
                            }
                            Column {
                                id: rowText
                                x: modelData.selected ? 10 : 14
                                y: 13
                                width: parent.width - x - 14
                                spacing: 4
                                Row {
                                    spacing: 6
                                    width: parent.width
                                    PxDot {
                                        objectName: "noticeUnreadDot"
                                        visible: modelData.unread
                                        diameter: 6
                                        color: Ui.theme.primary
                                        anchors.verticalCenter: parent.verticalCenter
                                    }
                                    Text {
                                        width: parent.width - (modelData.unread ? 12 : 0)
                                        text: modelData.title
                                        color: Ui.theme.textPrimary
                                        font.pointSize: 14.5 * Ui.theme.textPoints
                                        font.weight: Font.Bold
                                        maximumLineCount: 2
                                        elide: Text.ElideRight
                                        wrapMode: Text.Wrap
                                    }
                                }
                                Text {
                                    width: parent.width
                                    text: modelData.preview
                                    color: Ui.theme.textSecondary
                                    font.pointSize: 13 * Ui.theme.textPoints
                                    maximumLineCount: 2
                                    elide: Text.ElideRight
                                    wrapMode: Text.Wrap
                                }
                                Flow {
                                    width: parent.width
                                    spacing: 8
                                    Text {
                                        text: modelData.date
                                        color: Ui.theme.textTertiary
                                        font.pointSize: 12 * Ui.theme.textPoints
                                    }
                                    Repeater {
                                        model: modelData.tags
                                        PxTag {
                                            required property var modelData
                                            text: modelData
                                        }
                                    }
                                }
                            }
                            Rectangle {
                                visible: index < page.model.rows.length - 1
                                anchors.bottom: parent.bottom
                                width: parent.width
                                height: 1
                                color: Ui.theme.divider
                            }
                        }
                    }
                }
            }
        }

        // The notice shown beside the list (wide); the narrow layout opens it in a dialog.
        PxCard {
            id: detail
            readonly property var notice: page.model.selected
            // The model gives an empty map, not null, while no notice is selected.
            readonly property bool hasNotice: notice.title !== undefined
            visible: page.wide && page.model.view === "data" && hasNotice
            anchors.left: listPane.right
            anchors.leftMargin: 14
            anchors.right: parent.right
            height: parent.height - 20
            Flickable {
                id: detailPane
                SmoothWheelScroll { target: detailPane }
                anchors.fill: parent
                anchors.leftMargin: 22
                anchors.rightMargin: 22
                anchors.topMargin: 20
                anchors.bottomMargin: 20
                contentHeight: detailColumn.height
                clip: true
                boundsBehavior: Flickable.StopAtBounds
                Column {
                    id: detailColumn
                    width: parent.width
                    spacing: 8
                    Text {
                        text: detail.hasNotice ? detail.notice.date : ""
                        color: Ui.theme.textTertiary
                        font.pointSize: 12.5 * Ui.theme.textPoints
                    }
                    Text {
                        width: parent.width
                        text: detail.hasNotice ? detail.notice.title : ""
                        color: Ui.theme.textPrimary
                        font.pointSize: 19 * Ui.theme.textPoints
                        font.weight: Font.Bold
                        wrapMode: Text.Wrap
                    }
                    Image {
                        visible: status === Image.Ready
                        width: parent.width
                        height: visible ? implicitHeight * width / Math.max(1, implicitWidth) : 0
                        fillMode: Image.PreserveAspectFit
                        source: detail.hasNotice && detail.notice.picture ? detail.notice.picture : ""
                    }
                    RichTextView {
                        objectName: "noticeBody"
                        width: parent.width
                        source: detail.hasNotice ? detail.notice.content : ""
                        fontSize: 13.5
                        lineHeightFactor: 1.8
                        colour: Ui.theme.textSecondary
                    }
                }
            }
        }
    }

    // A row opened in the narrow layout: the notice dialog, without "All notices".
    Loader {
        anchors.fill: parent
        active: !page.wide && page.opened !== null && page.opened.title !== undefined
        sourceComponent: AppDialog {
            padding: 20
            onClosed: page.opened = null
            content: Component {
                NoticeDialog {
                    notice: page.opened
                    texts: page.model.texts
                    showAll: false
                    windowHeight: page.height
                    onGotIt: page.opened = null
                }
            }
        }
    }
}
