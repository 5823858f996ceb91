import QtQuick
import Nerovik.Ui

// A notice in a dialog: badge and date, picture, title, tags, the body (scrolling past 42 % of
// the window's height), "All notices" when `showAll`, and "Got it".
Column {
    id: body
    objectName: "noticeDialog"
    property var notice
    property var texts
    property bool showAll: true
    // What the dialog shows, also while it closes and its notice is gone.
    readonly property var shown: notice ? notice
                                        : ({ title: "", date: "", tags: [], content: "", picture: "" })
    property real windowHeight: 600
    signal allNotices()
    signal gotIt()
    spacing: 0

    Item {
        width: body.width
        height: badge.height
        Rectangle {
            id: badge
            width: badgeRow.width + 13
            height: badgeRow.height + 4
            radius: 8
            color: Ui.theme.primary
            Row {
                id: badgeRow
                x: 5
                y: 2
                spacing: 4
                AppIcon {
                    name: "campaign"
                    size: 12
                    color: "white"
                    anchors.verticalCenter: parent.verticalCenter
                }
                Text {
                    text: body.texts.notices
                    color: "white"
                    font.pointSize: 12 * Ui.theme.textPoints
                    font.weight: Font.DemiBold
                }
            }
        }
        Text {
            anchors.right: parent.right
            anchors.verticalCenter: badge.verticalCenter
            text: body.shown.date
            color: Ui.theme.textTertiary
            font.pointSize: 12 * Ui.theme.textPoints
            font.weight: Font.Medium
        }
    }
    Item { width: 1; height: 12 }
    Image {
        id: picture
        visible: status === Image.Ready
        width: body.width
        height: visible ? implicitHeight * width / Math.max(1, implicitWidth) : 0
        fillMode: Image.PreserveAspectFit
        source: body.shown.picture ? body.shown.picture : ""
    }
    Item { width: 1; height: picture.visible ? 12 : 0 }
    Text {
        width: body.width
        text: body.shown.title
        color: Ui.theme.textPrimary
        font.pointSize: 17 * Ui.theme.textPoints
        font.weight: Font.Bold
        lineHeight: 1.35
        wrapMode: Text.Wrap
    }
    Item { width: 1; height: 8 }
    Flow {
        visible: body.shown.tags.length > 0
        width: body.width
        spacing: 6
        Repeater {
            model: body.shown.tags
            PxTag {
                required property var modelData
                text: modelData
            }
        }
    }
    Item { width: 1; height: body.shown.tags.length > 0 ? 10 : 0 }
    Flickable {
        id: bodyScroller
        SmoothWheelScroll { target: bodyScroller }
        width: body.width
        height: Math.min(noticeText.height, body.windowHeight * 0.42)
        contentHeight: noticeText.height
        clip: true
        boundsBehavior: Flickable.StopAtBounds
        RichTextView {
            id: noticeText
            objectName: "noticeBody"
            width: body.width
            source: body.shown.content
            fontSize: 13.5
            lineHeightFactor: 1.75
            colour: Ui.theme.textSecondary
        }
    }
    Item { width: 1; height: 16 }
    Row {
        anchors.right: parent.right
        spacing: 10
        PxButton {
            objectName: "noticeDialogAll"
            visible: body.showAll
            style: "ghost"
            height: 36
            labelSize: 12.5
            label: body.texts.allNotices
            onTapped: body.allNotices()
        }
        PxButton {
            objectName: "noticeDialogGotIt"
            height: 36
            labelSize: 12.5
            label: body.texts.gotIt
            onTapped: body.gotIt()
        }
    }
}
