import QtQuick
import QtQuick.Layouts
import Nerovik.Ui

// How many devices use the subscription, the plan's limit and the recent devices. Only the first
// fetch shows the loading view; after a retry the earlier error or data stays until the answer.
ColumnLayout {
    id: panel
    required property OnlineDevicesModel model
    property bool wide: true
    signal closeRequested()
    spacing: 0
    readonly property color stateColor: model.overLimit ? "#F59E0B" : Ui.theme.textPrimary

    Text {
        Layout.fillWidth: true
        Layout.bottomMargin: 14
        text: Ui.texts.devicesTitle
        color: Ui.theme.textPrimary
        font.pointSize: (17) * Ui.theme.textPoints
        font.weight: Font.Bold
    }

    PxLoadingView {
        visible: panel.model.view === "loading"
        Layout.fillWidth: true
        Layout.topMargin: 30
        Layout.bottomMargin: 30
    }

    ColumnLayout {
        objectName: "errorView"
        visible: panel.model.view === "error"
        Layout.alignment: Qt.AlignHCenter
        spacing: 14
        Text {
            Layout.alignment: Qt.AlignHCenter
            text: panel.model.errorMessage
            color: Ui.theme.textTertiary
            font.pointSize: (13) * Ui.theme.textPoints
            lineHeight: 1.5
            horizontalAlignment: Text.AlignHCenter
        }
        PxButton {
            Layout.alignment: Qt.AlignHCenter
            label: Ui.texts.retry
            iconName: "sync"
            style: "ghost"
            implicitHeight: 46
            labelSize: 14
            onTapped: panel.model.retry()
        }
    }

    ColumnLayout {
        objectName: "dataView"
        visible: panel.model.view === "data"
        Layout.fillWidth: true
        spacing: 0
        RowLayout {
            Layout.fillWidth: true
            spacing: 8
            AppIcon {
                name: "devices"
                size: 14
                color: panel.stateColor
            }
            Text {
                objectName: "countText"
                Layout.fillWidth: true
                text: Ui.texts.locale && Ui.texts.devicesCount(panel.model.onlineCount, panel.model.limit)
                color: panel.stateColor
                font.pointSize: (15) * Ui.theme.textPoints
                font.weight: Font.DemiBold
            }
            PxLinkButton {
                label: Ui.texts.retry
                iconName: "sync"
                fontSize: 12.5
                onTapped: panel.model.retry()
            }
        }
        Text {
            objectName: "overLimitText"
            visible: panel.model.overLimit
            Layout.fillWidth: true
            Layout.topMargin: 6
            text: Ui.texts.devicesOverLimit
            wrapMode: Text.Wrap
            color: "#F59E0B"
            font.pointSize: (12.5) * Ui.theme.textPoints
            lineHeight: 1.5
        }
        Text {
            visible: panel.model.rows.length === 0
            Layout.fillWidth: true
            Layout.topMargin: 12 + 18
            Layout.bottomMargin: 18
            horizontalAlignment: Text.AlignHCenter
            text: Ui.texts.devicesNone
            color: Ui.theme.textTertiary
            font.pointSize: (13) * Ui.theme.textPoints
        }
        PxCard {
            visible: panel.model.rows.length > 0
            Layout.fillWidth: true
            Layout.topMargin: 12
            Layout.preferredHeight: rowsColumn.implicitHeight
            Column {
                id: rowsColumn
                width: parent.width
                Repeater {
                    model: panel.model.rows
                    Column {
                        required property var modelData
                        required property int index
                        width: rowsColumn.width
                        Rectangle {
                            visible: index > 0
                            width: parent.width
                            height: 1
                            color: Ui.theme.divider
                        }
                        RowLayout {
                            width: parent.width
                            height: 52
                            spacing: 10
                            Column {
                                Layout.fillWidth: true
                                Layout.leftMargin: 14
                                spacing: 3
                                Text {
                                    width: parent.width
                                    text: modelData.title
                                    elide: Text.ElideRight
                                    color: Ui.theme.textPrimary
                                    font.pointSize: (13.5) * Ui.theme.textPoints
                                }
                                Text {
                                    width: parent.width
                                    text: modelData.detail
                                    elide: Text.ElideRight
                                    color: Ui.theme.textTertiary
                                    font.pointSize: (11.5) * Ui.theme.textPoints
                                    font.weight: Font.DemiBold
                                }
                            }
                            Row {
                                Layout.rightMargin: 14
                                spacing: 5
                                PxDot {
                                    visible: modelData.online
                                    diameter: 6
                                    color: "#16B364"
                                    anchors.verticalCenter: parent.verticalCenter
                                }
                                Text {
                                    visible: modelData.online || modelData.lastSeen !== ""
                                    text: Ui.texts.locale && modelData.online ? Ui.texts.deviceOnline
                                                           : Ui.texts.deviceActive(modelData.lastSeen)
                                    color: modelData.online ? "#16B364" : Ui.theme.textTertiary
                                    font.pointSize: (modelData.online ? 12 : 11.5) * Ui.theme.textPoints
                                }
                            }
                        }
                    }
                }
            }
        }
        Text {
            Layout.fillWidth: true
            Layout.topMargin: 10
            text: Ui.texts.devicesFootnote
            wrapMode: Text.Wrap
            color: Ui.theme.textTertiary
            font.pointSize: (11.5) * Ui.theme.textPoints
            lineHeight: 1.5
        }
    }

    PxButtonRow {
        objectName: "closeRow"
        visible: panel.wide && panel.model.view !== "loading"
        Layout.fillWidth: true
        PxButton {
            label: Ui.texts.close
            style: "primary"
            implicitHeight: 36
            labelSize: 12.5
            horizontalPadding: 18
            onTapped: panel.closeRequested()
        }
    }
}
