import QtQuick
import Nerovik.Ui

// Invite friends: how commission works, the code (or a button that creates one), the invite
// link, the figures, moving commission to the balance, and copying the link.
Column {
    id: panel
    property var model
    property bool wide: true
    property string amount: ""
    spacing: 10

    PxLoadingView {
        visible: panel.model.view === "loading"
        width: parent.width
        height: 80
    }
    Column {
        visible: panel.model.view === "error"
        width: parent.width
        spacing: 14
        Text {
            width: parent.width
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
            text: panel.model.errorMessage
            color: Ui.theme.textTertiary
            font.pointSize: 13 * Ui.theme.textPoints
        }
        PxButton {
            anchors.horizontalCenter: parent.horizontalCenter
            height: 46
            style: "ghost"
            iconName: "sync"
            label: Ui.texts.retry
            onTapped: panel.model.reload()
        }
    }
    Column {
        visible: panel.model.view === "data"
        width: parent.width
        spacing: 10
        Text {
            width: parent.width
            wrapMode: Text.Wrap
            text: panel.model.description
            color: Ui.theme.textSecondary
            font.pointSize: (panel.wide ? 13.5 : 14.5) * Ui.theme.textPoints
            lineHeight: 1.5
        }
        Rectangle {
            width: parent.width
            height: 46
            radius: 12
            color: Ui.theme.surfaceAlt
            border.color: Ui.theme.divider
            Text {
                x: 14
                anchors.verticalCenter: parent.verticalCenter
                width: parent.width - x - codeButton.width - 20
                elide: Text.ElideRight
                text: panel.model.code !== "" ? panel.model.code : panel.model.texts.noCode
                color: panel.model.code !== "" ? Ui.theme.textPrimary : Ui.theme.textTertiary
                font.pointSize: (panel.model.code !== "" ? 18 : 13) * Ui.theme.textPoints
                font.letterSpacing: panel.model.code !== "" ? 1 : 0
            }
            PxButton {
                id: codeButton
                anchors.right: parent.right
                anchors.rightMargin: 6
                anchors.verticalCenter: parent.verticalCenter
                height: 32
                busy: panel.model.busy
                style: panel.model.code !== "" ? "ghost" : "primary"
                label: panel.model.code !== "" ? panel.model.texts.copy : panel.model.texts.generate
                onTapped: panel.model.code !== "" ? panel.model.copyCode() : panel.model.generateCode()
            }
        }
        Text {
            visible: panel.model.domainLink !== ""
            width: parent.width
            elide: Text.ElideRight
            text: panel.model.domainLink
            color: Ui.theme.textTertiary
            font.pointSize: 12 * Ui.theme.textPoints
        }
        Grid {
            columns: 2
            spacing: 10
            width: parent.width
            Repeater {
                model: panel.model.tiles
                Rectangle {
                    required property var modelData
                    objectName: "inviteTile"
                    width: (panel.width - 10) / 2
                    height: 66
                    radius: 12
                    color: Ui.theme.surfaceAlt
                    border.color: Ui.theme.divider
                    Text {
                        x: 12
                        y: 10
                        text: modelData.label
                        color: Ui.theme.textTertiary
                        font.pointSize: 11.5 * Ui.theme.textPoints
                    }
                    PxLinkButton {
                        objectName: "moveToBalance"
                        visible: modelData.movable
                        anchors.right: parent.right
                        anchors.rightMargin: 8
                        y: 6
                        label: panel.model.texts.moveToBalance
                        onTapped: transferBox.visible = true
                    }
                    Row {
                        x: 12
                        y: 32
                        spacing: 4
                        Text {
                            text: modelData.value
                            color: Ui.theme.textPrimary
                            font.pointSize: 20 * Ui.theme.textPoints
                            font.weight: Font.DemiBold
                        }
                        Text {
                            visible: modelData.unit !== ""
                            anchors.baseline: parent.children[0].baseline
                            text: modelData.unit
                            color: Ui.theme.textTertiary
                            font.pointSize: 12 * Ui.theme.textPoints
                        }
                    }
                }
            }
        }
        // The amount to move, in place of a separate dialog.
        PxCard {
            id: transferBox
            objectName: "transferBox"
            visible: false
            width: parent.width
            height: 58
            Connections {
                target: panel.model
                function onTransferred() { transferBox.visible = false }
            }
            Rectangle {
                x: 12
                anchors.verticalCenter: parent.verticalCenter
                width: parent.width - 24 - sendButton.width - 10
                height: 36
                radius: 8
                color: Ui.theme.surfaceAlt
                TextInput {
                    id: amountInput
                    objectName: "transferAmount"
                    anchors.fill: parent
                    anchors.margins: 8
                    color: Ui.theme.textPrimary
                    font.pointSize: 14 * Ui.theme.textPoints
                    text: panel.model.transferLimitText().replace(/^[^0-9]*/, "")
                    Text {
                        visible: amountInput.text === ""
                        text: panel.model.transferLimitText()
                        color: Ui.theme.textTertiary
                        font: amountInput.font
                    }
                }
            }
            PxButton {
                id: sendButton
                anchors.right: parent.right
                anchors.rightMargin: 12
                anchors.verticalCenter: parent.verticalCenter
                height: 36
                busy: panel.model.busy
                label: panel.model.texts.moveToBalance
                onTapped: panel.model.transfer(amountInput.text)
            }
        }
        PxButton {
            width: parent.width
            height: panel.wide ? 36 : 50
            enabled: panel.model.linkAvailable
            label: panel.model.texts.copyLink
            onTapped: panel.model.copyLink()
        }
    }
}
