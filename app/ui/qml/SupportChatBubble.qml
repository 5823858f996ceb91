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
    // A picture was clicked: what to show, and the address "Open in browser" offers ("" for none).
    signal viewPicture(string source, string browserUrl)
    readonly property bool mine: row.mine
    width: parent ? parent.width : 0
    implicitHeight: column.implicitHeight + (row.showHeader ? 8 : 2)

    ChatAgentAvatar {
        id: avatar
        visible: !bubble.mine && bubble.row.showHeader
        x: 0
        y: bubble.row.showHeader ? 8 : 2
        size: 28
        url: bubble.row.avatar || ""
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
            delegate: Item {
                id: attachment
                required property var modelData
                readonly property real widthLimit: Math.min(bubble.maxWidth, 220)
                // The picture being sent from memory, else the server's through the guarded
                // provider ("" for an address that is not http(s) with a host).
                readonly property string pictureSource: modelData.local !== "" ? modelData.local
                    : RichText.pictureSource(modelData.thumb)
                // A refused or failed picture comes back empty: that shows the placeholder too.
                readonly property bool pictureShown: modelData.picture && picture.status === Image.Ready && picture.implicitWidth > 0
                readonly property real shownWidth: pictureShown
                    ? Math.max(60, Math.min(widthLimit, picture.implicitWidth / Screen.devicePixelRatio)) : widthLimit
                width: modelData.picture ? shownWidth : fileRow.implicitWidth + 24
                height: !modelData.picture ? 36
                    : pictureShown ? Math.max(60, Math.min(260, shownWidth * picture.implicitHeight / Math.max(1, picture.implicitWidth)))
                    : 140
                anchors.right: bubble.mine ? parent.right : undefined

                Rectangle {
                    anchors.fill: parent
                    radius: 12
                    color: Ui.theme.surfaceAlt
                }
                Image {
                    id: picture
                    objectName: "attachmentPicture"
                    visible: attachment.pictureShown
                    anchors.fill: parent
                    source: attachment.modelData.picture ? attachment.pictureSource : ""
                    // Decoded at the shown width, never at the picture's full size.
                    sourceSize.width: Math.ceil(Screen.devicePixelRatio * attachment.widthLimit)
                    fillMode: Image.PreserveAspectCrop
                    asynchronous: true
                    cache: false
                }
                PxSpinner {
                    visible: attachment.modelData.picture && picture.status === Image.Loading
                    anchors.centerIn: parent
                    diameter: 12
                    color: Ui.theme.textTertiary
                }
                AppIcon {
                    visible: attachment.modelData.picture && picture.status !== Image.Loading && !attachment.pictureShown
                    anchors.centerIn: parent
                    name: "image"
                    size: 18
                    color: Ui.theme.textTertiary
                }
                Rectangle {
                    anchors.fill: parent
                    radius: 12
                    color: "transparent"
                    border.width: 1
                    border.color: Ui.theme.hairline
                }
                Row {
                    id: fileRow
                    visible: !attachment.modelData.picture
                    anchors.centerIn: parent
                    spacing: 6
                    AppIcon { name: "folder_open"; size: 14; color: Ui.theme.textSecondary }
                    Text { text: attachment.modelData.label; color: Ui.theme.textPrimary; font.pointSize: 12 * Ui.theme.textPoints }
                    AppIcon { name: "open_in_new"; size: 12; color: Ui.theme.textTertiary }
                }
                MouseArea {
                    anchors.fill: parent
                    // A file opens only from an http(s) address; a picture always opens the viewer.
                    enabled: attachment.modelData.picture || /^https?:\/\/[^\/?#]+/i.test(attachment.modelData.link)
                    cursorShape: Qt.PointingHandCursor
                    onClicked: {
                        if (!attachment.modelData.picture) {
                            RichText.openLink(attachment.modelData.link)
                            return
                        }
                        const local = attachment.modelData.local
                        const remote = RichText.pictureSource(attachment.modelData.full)
                        bubble.viewPicture(local !== "" ? local : remote,
                                           local === "" && remote !== "" ? attachment.modelData.full : "")
                    }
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
