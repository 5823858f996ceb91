import QtQuick
import QtQuick.Layouts
import Nerovik.Ui

// The payment page: the amount and the order, the pay code in its box, the waiting line and
// the page's actions. Narrow windows get one centred card; wide ones an instructions card
// beside a 260-px code card; while the gateway refuses, its message in a card of its own.
Rectangle {
    id: page
    required property var model
    property bool wide: true
    color: Ui.theme.canvas

    // The switch buttons: one per app the gateway also offers.
    component SwitchButtons: Repeater {
        model: page.model.alternatives
        delegate: Component {
            PxButton {
                required property var modelData
                style: "ghost"
                iconName: "qr_code_2"
                label: modelData.label
                busy: page.model.switching
                onTapped: page.model.switchApp(modelData.key)
            }
        }
    }
    component BrowserButton: PxButton {
        style: "ghost"
        iconName: "open_in_new"
        label: page.model.texts.browser
        onTapped: page.model.openInBrowser()
    }
    component CancelButton: PxButton {
        style: "ghost"
        label: page.model.texts.cancel
        busy: page.model.cancelling
        onTapped: page.model.cancelOrder()
    }
    component WaitingRow: RowLayout {
        spacing: 8
        PxSpinner { implicitWidth: 14; implicitHeight: 14 }
        Text {
            text: page.model.texts.waiting
            color: Ui.theme.textSecondary
            font.pointSize: 12.5 * Ui.theme.textPoints
        }
    }
    component SwitchWarning: Text {
        visible: page.model.switchWarning
        text: page.model.texts.switchWarning
        color: Ui.theme.warning
        font.pointSize: 12.5 * Ui.theme.textPoints
        wrapMode: Text.Wrap
    }
    component Amount: Text {
        text: page.model.amount
        color: Ui.theme.textPrimary
        font.pointSize: 30 * Ui.theme.textPoints
        font.weight: Font.Bold
    }
    // The code box: the image's margin is the code's quiet zone; a spinner while fetching.
    component CodeBox: Rectangle {
        implicitWidth: 200
        implicitHeight: 200
        radius: 12
        color: "#FBFBFC"
        Image {
            anchors.centerIn: parent
            width: 172
            height: 172
            visible: !page.model.resolving
            source: page.model.codeImage
            smooth: false
            mipmap: false
        }
        PxSpinner {
            anchors.centerIn: parent
            visible: page.model.resolving
        }
    }

    Flickable {
        id: scroller
        SmoothWheelScroll { target: scroller }
        anchors.fill: parent
        contentHeight: column.implicitHeight + 40
        clip: true

        ColumnLayout {
            id: column
            x: page.wide ? Math.max(20, (page.width - 760) / 2) : 16
            y: 20
            width: page.wide ? Math.min(760, page.width - 40) : page.width - 32
            spacing: 14

            PurchasePageHeader {
                Layout.fillWidth: true
                title: page.model.title
                onBack: page.model.useAnotherMethod()
            }

            // The gateway refused: its words, and the ways on.
            PxCard {
                objectName: "refusalCard"
                Layout.fillWidth: true
                visible: page.model.refused
                padding: 24
                ColumnLayout {
                    width: parent.width
                    spacing: 10
                    AppIcon {
                        Layout.alignment: Qt.AlignHCenter
                        name: "error"
                        size: 40
                        color: Ui.theme.error
                    }
                    Text {
                        Layout.fillWidth: true
                        text: page.model.refusalTitle
                        horizontalAlignment: Text.AlignHCenter
                        color: Ui.theme.textPrimary
                        font.pointSize: 17 * Ui.theme.textPoints
                        font.weight: Font.Bold
                        wrapMode: Text.Wrap
                    }
                    Text {
                        Layout.fillWidth: true
                        text: page.model.refusalMessage
                        horizontalAlignment: Text.AlignHCenter
                        color: Ui.theme.textSecondary
                        font.pointSize: 13 * Ui.theme.textPoints
                        wrapMode: Text.Wrap
                    }
                    Flow {
                        Layout.fillWidth: true
                        Layout.topMargin: 6
                        spacing: 8
                        // Centred rows of wrapped buttons.
                        leftPadding: Math.max(0, (width - implicitRowWidth) / 2)
                        property real implicitRowWidth: {
                            let sum = 0
                            for (let i = 0; i < children.length; ++i)
                                if (children[i].visible && children[i].width > 0)
                                    sum += children[i].width + spacing
                            return Math.min(width, Math.max(0, sum - spacing))
                        }
                        PxButton {
                            iconName: "payments"
                            label: page.model.texts.another
                            onTapped: page.model.useAnotherMethod()
                        }
                        SwitchButtons {}
                        BrowserButton { visible: page.model.browserRefused }
                        PxButton {
                            style: "ghost"
                            iconName: "support_agent"
                            label: page.model.texts.support
                            onTapped: page.model.contactSupport()
                        }
                        CancelButton {}
                    }
                }
            }

            // Narrow: one centred card.
            PxCard {
                objectName: "compactCard"
                Layout.fillWidth: true
                visible: !page.model.refused && !page.wide
                padding: 20
                ColumnLayout {
                    width: parent.width
                    spacing: 10
                    Text {
                        Layout.alignment: Qt.AlignHCenter
                        text: page.model.payLabel
                        color: Ui.theme.textSecondary
                        font.pointSize: 12.5 * Ui.theme.textPoints
                    }
                    Amount { Layout.alignment: Qt.AlignHCenter }
                    Text {
                        Layout.alignment: Qt.AlignHCenter
                        text: page.model.orderLine
                        color: Ui.theme.textSecondary
                        font.pointSize: 12.5 * Ui.theme.textPoints
                    }
                    AppIcon {
                        Layout.alignment: Qt.AlignHCenter
                        visible: page.model.noCodeYet
                        name: "open_in_new"
                        size: 40
                        color: Ui.theme.primary
                        SequentialAnimation on opacity {
                            running: page.model.noCodeYet
                            loops: Animation.Infinite
                            NumberAnimation { from: 1; to: 0.35; duration: 900 }
                            NumberAnimation { from: 0.35; to: 1; duration: 900 }
                        }
                    }
                    Text {
                        Layout.fillWidth: true
                        text: page.model.stateTitle
                        horizontalAlignment: Text.AlignHCenter
                        color: Ui.theme.textPrimary
                        font.pointSize: 15 * Ui.theme.textPoints
                        font.weight: Font.Bold
                        wrapMode: Text.Wrap
                    }
                    Text {
                        Layout.fillWidth: true
                        text: page.model.stateMessage
                        horizontalAlignment: Text.AlignHCenter
                        color: Ui.theme.textSecondary
                        font.pointSize: 13 * Ui.theme.textPoints
                        wrapMode: Text.Wrap
                    }
                    WaitingRow { Layout.alignment: Qt.AlignHCenter }
                    SwitchWarning {
                        Layout.fillWidth: true
                        horizontalAlignment: Text.AlignHCenter
                    }
                    CodeBox {
                        objectName: page.wide ? "" : "payCodeBox"
                        Layout.alignment: Qt.AlignHCenter
                        visible: page.model.hasCode || page.model.resolving
                    }
                    Text {
                        Layout.fillWidth: true
                        visible: page.model.hasCode || page.model.resolving
                        text: page.model.codeHint
                        horizontalAlignment: Text.AlignHCenter
                        color: Ui.theme.textSecondary
                        font.pointSize: 12 * Ui.theme.textPoints
                        wrapMode: Text.Wrap
                    }
                    Flow {
                        id: compactButtons
                        Layout.fillWidth: true
                        spacing: 8
                        leftPadding: Math.max(0, (width - rowWidth) / 2)
                        property real rowWidth: {
                            let sum = 0
                            for (let i = 0; i < children.length; ++i)
                                if (children[i].visible && children[i].width > 0)
                                    sum += children[i].width + spacing
                            return Math.min(width, Math.max(0, sum - spacing))
                        }
                        BrowserButton { visible: page.model.browserCompact }
                        SwitchButtons {}
                        CancelButton {}
                        PxButton {
                            visible: page.model.copyable
                            style: "ghost"
                            iconName: "content_copy"
                            label: page.model.texts.copy
                            onTapped: page.model.copyLink()
                        }
                    }
                }
            }

            // Wide: the instructions beside the code.
            RowLayout {
                Layout.fillWidth: true
                visible: !page.model.refused && page.wide
                spacing: 14
                PxCard {
                    objectName: "instructionsCard"
                    Layout.fillWidth: true
                    Layout.alignment: Qt.AlignTop
                    padding: 22
                    ColumnLayout {
                        width: parent.width
                        spacing: 10
                        Text {
                            Layout.fillWidth: true
                            text: page.model.payLabel + " · " + page.model.orderLine
                            color: Ui.theme.textSecondary
                            font.pointSize: 12.5 * Ui.theme.textPoints
                            elide: Text.ElideRight
                        }
                        Amount {}
                        Repeater {
                            model: [page.model.stepOne, page.model.texts.stepTwo]
                            RowLayout {
                                Layout.fillWidth: true
                                spacing: 10
                                Rectangle {
                                    Layout.alignment: Qt.AlignTop
                                    implicitWidth: 22
                                    implicitHeight: 22
                                    radius: 11
                                    color: Ui.theme.primary
                                    Text {
                                        anchors.centerIn: parent
                                        text: index + 1
                                        color: "white"
                                        font.pointSize: 12 * Ui.theme.textPoints
                                        font.weight: Font.Bold
                                    }
                                }
                                Text {
                                    Layout.fillWidth: true
                                    text: modelData
                                    color: Ui.theme.textPrimary
                                    font.pointSize: 13.5 * Ui.theme.textPoints
                                    wrapMode: Text.Wrap
                                }
                            }
                        }
                        WaitingRow {}
                        SwitchWarning { Layout.fillWidth: true }
                        Flow {
                            Layout.fillWidth: true
                            Layout.topMargin: 4
                            spacing: 8
                            BrowserButton { visible: page.model.browserWide }
                            SwitchButtons {}
                            PxButton {
                                style: "ghost"
                                iconName: "payments"
                                label: page.model.texts.another
                                onTapped: page.model.useAnotherMethod()
                            }
                            CancelButton {}
                        }
                    }
                }
                PxCard {
                    objectName: "codeCard"
                    Layout.preferredWidth: 260
                    Layout.alignment: Qt.AlignTop
                    padding: 22
                    ColumnLayout {
                        width: parent.width
                        spacing: 10
                        CodeBox {
                            objectName: page.wide ? "payCodeBox" : ""
                            Layout.alignment: Qt.AlignHCenter
                        }
                        Text {
                            Layout.fillWidth: true
                            // A blank while fetching keeps the card's height.
                            text: page.model.caption !== "" ? page.model.caption : " "
                            horizontalAlignment: Text.AlignHCenter
                            color: Ui.theme.textPrimary
                            font.pointSize: 13.5 * Ui.theme.textPoints
                            font.weight: Font.DemiBold
                        }
                        Text {
                            Layout.fillWidth: true
                            visible: text !== ""
                            text: page.model.cameraNote
                            horizontalAlignment: Text.AlignHCenter
                            color: Ui.theme.textSecondary
                            font.pointSize: 12 * Ui.theme.textPoints
                            wrapMode: Text.Wrap
                        }
                    }
                }
            }
        }
    }
}
