import QtQuick
import Nerovik.Ui

// One message of the support chat: the agent's avatar column, name, attachments, the text
// (sanitised rich text, markdown only from the service) and the status line.
Item {
    id: bubble
    property var row
    property var texts
    property real maxWidth: 300
    signal retry(string echoId)
    signal remove(string echoId)
    signal openInBrowser()
    readonly property bool mine: row.mine
    width: parent ? parent.width : 0
    implicitHeight: column.implicitHeight + (row.showHeader ? 8 : 2)

    Rectangle {
        id: avatar
        visible: !bubble.mine && bubble.row.showHeader
        x: 0
        y: bubble.row.showHeader ? 8 : 2
        width: 28
        height: 28
        radius: 14
        color: Ui.theme.surfaceAlt
        border.width: 1
        border.color: Ui.theme.hairline
        AppIcon { anchors.centerIn: parent; name: "support_agent"; size: 15; color: Ui.theme.textSecondary }
    }

    Column {
        id: column
        y: bubble.row.showHeader ? 8 : 2
        x: bubble.mine ? bubble.width - width : 36
        width: Math.min(bubble.maxWidth, Math.max(content.implicitWidth + 24, statusLine.implicitWidth, 60))
        spacing: 4

        Text {
            visible: !bubble.mine && bubble.row.showHeader && bubble.row.sender !== ""
            text: bubble.row.sender
            color: Ui.theme.textSecondary
            font.pointSize: 11.5 * Ui.theme.textPoints
            font.weight: Font.DemiBold
        }
        Repeater {
            model: bubble.row.attachments
            delegate: Rectangle {
                required property var modelData
                width: modelData.picture ? Math.min(bubble.maxWidth, 220) : fileRow.implicitWidth + 24
                height: modelData.picture ? 140 : 36
                radius: 12
                color: Ui.theme.surfaceAlt
                border.width: 1
                border.color: Ui.theme.hairline
                anchors.right: bubble.mine ? parent.right : undefined
                // No remote picture is loaded here yet: the guarded picture loader plugs in.
                AppIcon { visible: modelData.picture; anchors.centerIn: parent; name: "image"; size: 18; color: Ui.theme.textTertiary }
                Row {
                    id: fileRow
                    visible: !modelData.picture
                    anchors.centerIn: parent
                    spacing: 6
                    AppIcon { name: "folder_open"; size: 14; color: Ui.theme.textSecondary }
                    Text { text: modelData.label; color: Ui.theme.textPrimary; font.pointSize: 12 * Ui.theme.textPoints }
                    AppIcon { name: "open_in_new"; size: 12; color: Ui.theme.textTertiary }
                }
            }
        }
        Rectangle {
            visible: bubble.row.text !== ""
            anchors.right: bubble.mine ? parent.right : undefined
            width: Math.min(bubble.maxWidth, content.implicitWidth + 24)
            height: content.implicitHeight + 16
            radius: 18
            color: bubble.mine ? Ui.theme.primary : Ui.theme.surface
            border.width: bubble.mine ? 0 : 1
            border.color: Ui.theme.hairline
            LinkifiedText {
                id: content
                objectName: "messageText"
                x: 12
                y: 8
                width: Math.min(implicitWidth, bubble.maxWidth - 24)
                source: bubble.row.text
                allowMarkdown: !bubble.mine
                colour: bubble.mine ? "white" : Ui.theme.textPrimary
            }
        }
        PxLinkButton {
            visible: bubble.row.browserOnly
            iconName: "open_in_new"
            objectName: "answerInBrowser"
            label: bubble.texts.answerInBrowser
            fontSize: 11.5
            onTapped: bubble.openInBrowser()
        }
        Row {
            id: statusLine
            anchors.right: bubble.mine ? parent.right : undefined
            spacing: 6
            Row {
                visible: bubble.row.failed
                spacing: 6
                AppIcon { name: "error"; size: 11; color: Ui.theme.error; anchors.verticalCenter: parent.verticalCenter }
                Text { text: bubble.texts.notSent; color: Ui.theme.error; font.pointSize: 11 * Ui.theme.textPoints }
                PxLinkButton { label: bubble.texts.retry; fontSize: 11.5; onTapped: bubble.retry(bubble.row.echoId) }
                PxLinkButton { label: bubble.texts["delete"]; fontSize: 11.5; onTapped: bubble.remove(bubble.row.echoId) }
            }
            Text {
                visible: !bubble.row.failed
                text: bubble.row.time
                color: Ui.theme.textSecondary
                font.pointSize: 10.5 * Ui.theme.textPoints
            }
            PxSpinner { visible: bubble.row.sending; diameter: 9; color: Ui.theme.textSecondary; anchors.verticalCenter: parent.verticalCenter }
        }
    }
}
