import QtQuick
import QtQuick.Dialogs
import Nerovik.Ui

// The support chat panel: header with the agents' presence, then the chat page (its error view,
// loading view, or banner, message list, typing line and composer).
Rectangle {
    id: panel
    property var model
    property bool narrow: false
    signal collapse()
    signal openInBrowser()
    readonly property var texts: model.texts
    color: Ui.theme.canvas
    radius: narrow ? 0 : 22
    border.width: narrow ? 0 : 1
    border.color: Ui.theme.hairline
    clip: true

    Item {
        id: header
        width: parent.width
        height: 60
        AppLogo { id: logo; size: 26; x: 16; anchors.verticalCenter: parent.verticalCenter }
        Column {
            anchors.left: logo.right
            anchors.leftMargin: 10
            anchors.right: buttons.left
            anchors.rightMargin: 8
            anchors.verticalCenter: parent.verticalCenter
            Text { text: panel.texts.title; color: Ui.theme.textPrimary; font.pointSize: 15 * Ui.theme.textPoints; font.bold: true }
            Row {
                spacing: 5
                visible: panel.model.agentsOnline
                Rectangle { width: 6; height: 6; radius: 3; color: "#16B364"; anchors.verticalCenter: parent.verticalCenter }
                Text { text: panel.texts.online; color: Ui.theme.textSecondary; font.pointSize: 11.5 * Ui.theme.textPoints }
            }
            Text {
                visible: !panel.model.agentsOnline
                width: parent.width
                text: panel.texts.hint
                elide: Text.ElideRight
                color: Ui.theme.textSecondary
                font.pointSize: 11.5 * Ui.theme.textPoints
            }
        }
        Row {
            id: buttons
            anchors.right: parent.right
            anchors.rightMargin: 10
            anchors.verticalCenter: parent.verticalCenter
            Repeater {
                model: [["open_in_new", "openInBrowser"], ["close", "collapse"]]
                delegate: Item {
                    required property var modelData
                    width: 36; height: 36
                    AppIcon { anchors.centerIn: parent; name: modelData[0]; size: 18; color: Ui.theme.textSecondary }
                    MouseArea {
                        anchors.fill: parent
                        cursorShape: Qt.PointingHandCursor
                        onClicked: modelData[1] === "collapse" ? panel.collapse() : panel.openInBrowser()
                    }
                }
            }
        }
        Rectangle { anchors.bottom: parent.bottom; width: parent.width; height: 1; color: Ui.theme.hairline }
    }

    Column {
        visible: panel.model.state === "noController"
        anchors.centerIn: body
        width: body.width - 48
        spacing: 10
        AppIcon { anchors.horizontalCenter: parent.horizontalCenter; name: "cloud_off"; size: 36; color: Ui.theme.textTertiary }
        Text { width: parent.width; horizontalAlignment: Text.AlignHCenter; text: panel.texts.noControllerTitle; color: Ui.theme.textPrimary; font.pointSize: 15 * Ui.theme.textPoints; font.bold: true; wrapMode: Text.Wrap }
        Text { width: parent.width; horizontalAlignment: Text.AlignHCenter; text: panel.texts.noControllerMessage; color: Ui.theme.textSecondary; font.pointSize: 13 * Ui.theme.textPoints; wrapMode: Text.Wrap }
        PxButton {
            anchors.horizontalCenter: parent.horizontalCenter
            style: "ghost"
            height: 40
            labelSize: 13
            iconName: "open_in_new"
            label: panel.texts.openInBrowser
            onTapped: panel.openInBrowser()
        }
    }
    PxLoadingView { visible: panel.model.state === "loading"; anchors.fill: body }

    Column {
        id: body
        objectName: "chatBody"
        anchors.top: header.bottom
        anchors.bottom: parent.bottom
        width: parent.width
        visible: panel.model.state === "ready"

        Rectangle {
            id: banner
            visible: panel.model.unstable
            width: parent.width
            height: visible ? 36 : 0
            color: Ui.theme.surfaceAlt
            Row {
                anchors.verticalCenter: parent.verticalCenter
                x: 14
                spacing: 8
                AppIcon { name: "cloud_off"; size: 14; color: Ui.theme.warning; anchors.verticalCenter: parent.verticalCenter }
                Text { text: panel.texts.unstable; color: Ui.theme.textPrimary; font.pointSize: 12 * Ui.theme.textPoints; anchors.verticalCenter: parent.verticalCenter }
                PxLinkButton { label: panel.texts.retry; fontSize: 12; anchors.verticalCenter: parent.verticalCenter; onTapped: panel.model.refresh() }
            }
            Rectangle { anchors.bottom: parent.bottom; width: parent.width; height: 1; color: Ui.theme.hairline }
        }

        ListView {
            id: list
            SmoothWheelScroll { target: list }
            objectName: "chatList"
            width: parent.width
            height: body.height - banner.height - typingLine.height - pending.height - composer.height
            clip: true
            verticalLayoutDirection: ListView.BottomToTop
            model: panel.model.rows
            reuseItems: true
            // While the reader is at the newest end he stays there: rows that size themselves
            // after they are made, a new message, or the typing line and the banner taking height
            // would otherwise leave the newest message below the fold. Scrolled back, he keeps
            // his place.
            property bool followNewest: true
            function showNewest() { contentY = originY + contentHeight - height }
            onContentYChanged: followNewest = contentY + height >= originY + contentHeight - 2
            onContentHeightChanged: if (followNewest) showNewest()
            onHeightChanged: if (followNewest) showNewest()
            Component.onCompleted: Qt.callLater(list.showNewest)
            readonly property real bubbleWidth: Math.max(120, Math.min(520, (width - 28 - 36) * 0.86))
            delegate: Item {
                id: rowItem
                required property var modelData
                width: list.width
                height: loader.item ? loader.item.implicitHeight + (modelData.kind === "agents" ? 24 : 0) : 0
                Loader {
                    id: loader
                    x: 14
                    y: rowItem.modelData.kind === "agents" ? 12 : 0
                    width: parent.width - 28
                    sourceComponent: rowItem.modelData.kind === "message" ? messageRow
                        : rowItem.modelData.kind === "day" ? dayRow
                        : rowItem.modelData.kind === "earlier" ? earlierRow : agentsRow
                    property var row: rowItem.modelData
                }
            }
        }

        Row {
            id: typingLine
            visible: panel.model.agentTyping
            height: visible ? 24 : 0
            x: 16
            spacing: 6
            PxSpinner { diameter: 10; color: Ui.theme.textSecondary; anchors.verticalCenter: parent.verticalCenter }
            Text { text: panel.texts.typing; color: Ui.theme.textSecondary; font.pointSize: 12 * Ui.theme.textPoints; anchors.verticalCenter: parent.verticalCenter }
        }

        Item {
            id: pending
            visible: panel.model.hasPendingImage
            width: parent.width
            height: visible ? 76 : 0
            Rectangle {
                id: thumb
                x: 16; y: 12
                width: 56; height: 56
                radius: 12
                color: Ui.theme.surfaceAlt
                border.width: 1
                border.color: Ui.theme.hairline
                Image {
                    id: pendingPicture
                    objectName: "pendingPicture"
                    anchors.fill: parent
                    anchors.margins: 1
                    source: panel.model.pendingImageSource
                    sourceSize.width: Math.ceil(Screen.devicePixelRatio * 56)
                    fillMode: Image.PreserveAspectCrop
                    asynchronous: true
                    cache: false
                }
                AppIcon { visible: !(pendingPicture.status === Image.Ready && pendingPicture.implicitWidth > 0); anchors.centerIn: parent; name: "image"; size: 16; color: Ui.theme.textTertiary }
                MouseArea {
                    anchors.fill: parent
                    cursorShape: Qt.PointingHandCursor
                    onClicked: viewer.show(panel.model.pendingImageSource, "")
                }
                Rectangle {
                    x: parent.width - 14; y: -6
                    width: 20; height: 20; radius: 8
                    color: Ui.theme.textPrimary
                    AppIcon { anchors.centerIn: parent; name: "close"; size: 9; color: Ui.theme.canvas }
                    MouseArea { anchors.fill: parent; cursorShape: Qt.PointingHandCursor; onClicked: panel.model.clearPendingImage() }
                }
            }
            Text {
                anchors.left: thumb.right
                anchors.leftMargin: 12
                anchors.right: parent.right
                anchors.rightMargin: 16
                anchors.verticalCenter: thumb.verticalCenter
                text: panel.texts.pendingHint
                wrapMode: Text.Wrap
                color: Ui.theme.textTertiary
                font.pointSize: 12 * Ui.theme.textPoints
            }
        }

        Rectangle {
            id: composer
            width: parent.width
            height: Math.max(56, input.contentHeight + 32)
            color: Ui.theme.canvas
            Rectangle { width: parent.width; height: 1; color: Ui.theme.hairline }
            Row {
                x: 12
                anchors.verticalCenter: parent.verticalCenter
                spacing: 8
                Item {
                    width: 40; height: 40
                    AppIcon { visible: !panel.model.picking; anchors.centerIn: parent; name: "image"; size: 20; color: Ui.theme.textSecondary }
                    PxSpinner { visible: panel.model.picking; anchors.centerIn: parent; diameter: 12; color: Ui.theme.textSecondary }
                    MouseArea {
                        anchors.fill: parent
                        enabled: !panel.model.picking
                        cursorShape: Qt.PointingHandCursor
                        onClicked: panel.model.systemPicker ? panel.model.pickImage() : pictureDialog.open()
                    }
                }
                Rectangle {
                    width: composer.width - 24 - 96
                    height: Math.max(40, input.contentHeight + 18)
                    radius: 20
                    color: input.activeFocus ? Ui.theme.surface : Ui.theme.surfaceAlt
                    border.width: 1
                    border.color: input.activeFocus ? Ui.theme.primary : Ui.theme.hairline
                    TextEdit {
                        id: input
                        objectName: "composerInput"
                        x: 14
                        width: parent.width - 28
                        anchors.verticalCenter: parent.verticalCenter
                        wrapMode: TextEdit.Wrap
                        textFormat: TextEdit.PlainText
                        color: Ui.theme.textPrimary
                        font.pointSize: 14 * Ui.theme.textPoints
                        onTextChanged: if (text !== "") panel.model.typing()
                        Keys.onPressed: (event) => {
                            // Ctrl+V: a picture is looked for too; the input still pastes text.
                            if (event.key === Qt.Key_V && (event.modifiers & (Qt.ControlModifier | Qt.MetaModifier))) {
                                panel.model.pasteImage()
                                return
                            }
                            if ((event.key === Qt.Key_Return || event.key === Qt.Key_Enter)
                                    && !(event.modifiers & (Qt.ShiftModifier | Qt.ControlModifier | Qt.AltModifier | Qt.MetaModifier))
                                    && input.preeditText === "") {
                                panel.model.send(input.text)
                                input.text = ""
                                list.showNewest()
                                event.accepted = true
                            }
                        }
                    }
                    Text {
                        visible: input.text === "" && input.preeditText === ""
                        x: 14
                        width: parent.width - 28
                        anchors.verticalCenter: parent.verticalCenter
                        text: panel.texts.inputHint
                        elide: Text.ElideRight
                        color: Ui.theme.textTertiary
                        font.pointSize: 13.5 * Ui.theme.textPoints
                    }
                }
                Rectangle {
                    width: 40; height: 40; radius: 20
                    color: Ui.theme.primary
                    AppIcon { anchors.centerIn: parent; name: "send"; size: 15; color: "white" }
                    MouseArea {
                        anchors.fill: parent
                        cursorShape: Qt.PointingHandCursor
                        onClicked: { panel.model.send(input.text); input.text = ""; list.showNewest() }
                    }
                }
            }
        }
    }

    FileDialog {
        id: pictureDialog
        nameFilters: ["Images (*.png *.jpg *.jpeg *.gif *.webp *.bmp)"]
        onAccepted: panel.model.usePickedFile(selectedFile)
    }

    Component {
        id: messageRow
        SupportChatBubble {
            row: parent ? parent.row : ({})
            texts: panel.texts
            maxWidth: list.bubbleWidth
            onRetry: (echoId) => panel.model.retry(echoId)
            onRemove: (echoId) => panel.model.remove(echoId)
            onOpenInBrowser: panel.openInBrowser()
            onViewPicture: (source, browserUrl) => viewer.show(source, browserUrl)
        }
    }
    Component {
        id: dayRow
        Item {
            implicitHeight: 32
            Rectangle { anchors.verticalCenter: parent.verticalCenter; x: 0; width: (parent.width - dayLabel.width) / 2 - 10; height: 1; color: Ui.theme.hairline }
            Text {
                id: dayLabel
                anchors.centerIn: parent
                text: parent.parent ? parent.parent.row.label : ""
                color: Ui.theme.textTertiary
                font.pointSize: 11 * Ui.theme.textPoints
            }
            Rectangle { anchors.verticalCenter: parent.verticalCenter; x: (parent.width + dayLabel.width) / 2 + 10; width: (parent.width - dayLabel.width) / 2 - 10; height: 1; color: Ui.theme.hairline }
        }
    }
    Component {
        id: earlierRow
        Item {
            implicitHeight: 30
            PxLinkButton {
                anchors.centerIn: parent
                iconName: "sync"
                label: panel.texts.earlier
                onTapped: panel.model.loadOlder()
            }
        }
    }
    Component {
        id: agentsRow
        Rectangle {
            implicitHeight: card.implicitHeight + 24
            radius: 12
            color: Ui.theme.surface
            border.width: 1
            border.color: Ui.theme.hairline
            Column {
                id: card
                x: 12; y: 12
                width: parent.width - 24
                spacing: 6
                Item {
                    readonly property int shown: Math.max(1, panel.model.agentAvatarCount)
                    width: (shown - 1) * 22 + 32
                    height: 32
                    Repeater {
                        model: parent.shown
                        delegate: ChatAgentAvatar {
                            required property int index
                            x: index * 22
                            size: 32
                            ground: Ui.theme.surface
                            url: panel.model.agentAvatars[index] || ""
                        }
                    }
                }
                Text { width: parent.width; text: panel.model.agentsTitle; maximumLineCount: 2; elide: Text.ElideRight; wrapMode: Text.Wrap; color: Ui.theme.textPrimary; font.pointSize: 14 * Ui.theme.textPoints; font.bold: true }
                Row {
                    spacing: 6
                    Rectangle { width: 6; height: 6; radius: 3; color: panel.model.agentsOnline ? "#16B364" : Ui.theme.textTertiary; anchors.verticalCenter: parent.verticalCenter }
                    Text { text: panel.texts.cardOnline; color: Ui.theme.textSecondary; font.pointSize: 12 * Ui.theme.textPoints }
                }
                Text { text: panel.texts.cardNote; color: Ui.theme.textSecondary; font.pointSize: 12.5 * Ui.theme.textPoints }
            }
        }
    }

    // The picture viewer: over the whole window, the picture at full size fitted with a 24-pixel
    // margin, zoomed by the wheel and moved by dragging; a click anywhere else closes it.
    Item {
        id: viewer
        objectName: "pictureViewer"
        property string source: ""
        property string browserUrl: ""
        function show(source, browserUrl) {
            viewer.browserUrl = browserUrl
            viewer.source = source
            full.scale = 1
            full.x = 24
            full.y = 24
        }
        function close() { viewer.source = "" }
        parent: panel.Window.window ? panel.Window.window.contentItem : panel
        anchors.fill: parent
        visible: source !== ""
        z: 1000

        Rectangle { anchors.fill: parent; color: Qt.rgba(0, 0, 0, 230 / 255) }
        MouseArea {
            anchors.fill: parent
            onClicked: viewer.close()
        }
        Image {
            id: full
            objectName: "viewerPicture"
            x: 24
            y: 24
            width: viewer.width - 48
            height: viewer.height - 48
            source: viewer.source
            fillMode: Image.PreserveAspectFit
            asynchronous: true
            cache: false
            DragHandler {}
            WheelHandler { property: "scale"; target: full }
        }
        PxSpinner { visible: full.status === Image.Loading; anchors.centerIn: parent; diameter: 16; color: "white" }
        AppIcon {
            visible: full.status === Image.Error || (full.status === Image.Ready && full.implicitWidth === 0)
            anchors.centerIn: parent
            name: "image"
            size: 24
            color: "white"
        }
        Row {
            anchors.right: parent.right
            anchors.top: parent.top
            anchors.margins: 12
            Repeater {
                model: viewer.browserUrl !== "" ? [["open_in_new", "open", panel.texts.openInBrowser], ["close", "close", panel.texts.close]]
                                                : [["close", "close", panel.texts.close]]
                delegate: Item {
                    required property var modelData
                    objectName: "viewer_" + modelData[1]
                    width: 36; height: 36
                    AppIcon { anchors.centerIn: parent; name: modelData[0]; size: 18; color: "white" }
                    MouseArea {
                        anchors.fill: parent
                        cursorShape: Qt.PointingHandCursor
                        hoverEnabled: true
                        onClicked: modelData[1] === "open" ? RichText.openLink(viewer.browserUrl) : viewer.close()
                    }
                }
            }
        }
    }
}
