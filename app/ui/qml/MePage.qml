import QtQuick
import Nerovik.Ui

// The Me tab: who is signed in and the account figures (a side card in the wide layout, a header
// and a figures card in the narrow one), the account and security rows, sign-out and the version
// line (five quick taps switch the performance overlay).
Flickable {
    id: page
    SmoothWheelScroll { target: page }
    objectName: "mePage"
    property var model
    property bool wide: true
    // The account card beside the rows only where both fit side by side; a narrower wide
    // window shows it above them, as the narrow layout does.
    readonly property bool sideCard: wide && width >= 700
    signal aboutRequested()
    contentHeight: content.height + (wide ? 24 : 100)
    clip: true
    boundsBehavior: Flickable.StopAtBounds
    onWideChanged: model.setWide(wide)
    Component.onCompleted: model.setWide(wide)

    component StatValue: Row {
        property var stat
        spacing: 4
        Text {
            text: parent.stat.value
            color: Ui.theme.textPrimary
            font.pointSize: 22 * Ui.theme.textPoints
            font.weight: Font.DemiBold
        }
        Text {
            visible: parent.stat.unit !== ""
            anchors.baseline: parent.children[0].baseline
            text: parent.stat.unit
            color: Ui.theme.textSecondary
            font.pointSize: 12 * Ui.theme.textPoints
        }
    }

    component Who: Row {
        property real textWidth: 200
        property int planLines: 2
        spacing: 14
        AccountAvatar {
            diameter: 64
            name: page.model.email
            anchors.verticalCenter: parent.verticalCenter
        }
        Column {
            anchors.verticalCenter: parent.verticalCenter
            width: parent.textWidth
            spacing: 4
            Text {
                width: parent.width
                text: page.model.email
                color: Ui.theme.textPrimary
                font.pointSize: 16 * Ui.theme.textPoints
                font.weight: Font.Medium
                maximumLineCount: 2
                wrapMode: Text.WrapAnywhere
                elide: Text.ElideRight
            }
            Text {
                width: parent.width
                text: page.model.planLine
                color: Ui.theme.textSecondary
                font.pointSize: 13 * Ui.theme.textPoints
                maximumLineCount: parent.parent.planLines
                wrapMode: Text.Wrap
                elide: Text.ElideRight
            }
        }
    }

    Column {
        id: content
        x: page.wide ? 24 : 20
        y: page.wide ? 8 : 6
        width: page.width - 2 * x
        spacing: 16

        PxTabHeader {
            visible: page.wide
            width: parent.width
            title: Ui.texts.tabMe
            wide: true
        }
        Who {
            visible: !page.sideCard
            textWidth: content.width - 78
        }
        PxCard {
            visible: !page.sideCard
            width: parent.width
            height: 84
            Row {
                anchors.fill: parent
                Repeater {
                    model: page.model.stats
                    Item {
                        required property var modelData
                        required property int index
                        width: parent.width / 3
                        height: parent.height
                        Rectangle {
                            visible: index > 0
                            width: 1
                            height: parent.height - 32
                            anchors.verticalCenter: parent.verticalCenter
                            color: Ui.theme.divider
                        }
                        Column {
                            anchors.centerIn: parent
                            spacing: 4
                            Text {
                                anchors.horizontalCenter: parent.horizontalCenter
                                text: modelData.label
                                color: Ui.theme.textSecondary
                                font.pointSize: 12 * Ui.theme.textPoints
                            }
                            StatValue {
                                anchors.horizontalCenter: parent.horizontalCenter
                                stat: modelData
                            }
                        }
                    }
                }
            }
        }

        Row {
            width: parent.width
            spacing: page.sideCard ? 20 : 0
            PxCard {
                id: side
                visible: page.sideCard
                width: page.sideCard ? 260 : 0
                height: sideColumn.height + 36
                Column {
                    id: sideColumn
                    x: 18
                    y: 18
                    width: parent.width - 36
                    spacing: 12
                    Who {
                        textWidth: sideColumn.width - 78
                        planLines: 4
                    }
                    Repeater {
                        model: page.model.stats
                        Column {
                            required property var modelData
                            width: sideColumn.width
                            spacing: 10
                            Rectangle {
                                width: parent.width
                                height: 1
                                color: Ui.theme.divider
                            }
                            Item {
                                width: parent.width
                                height: sideValue.height
                                Text {
                                    anchors.verticalCenter: parent.verticalCenter
                                    text: modelData.label
                                    color: Ui.theme.textSecondary
                                    font.pointSize: 12 * Ui.theme.textPoints
                                }
                                StatValue {
                                    id: sideValue
                                    anchors.right: parent.right
                                    stat: modelData
                                }
                            }
                        }
                    }
                }
            }

            Column {
                width: parent.width - (page.wide ? side.width + parent.spacing : 0)
                spacing: 16
                Repeater {
                    model: page.model.sections
                    Column {
                        required property var modelData
                        width: parent.width
                        spacing: 8
                        Text {
                            text: modelData.title
                            color: Ui.theme.textSecondary
                            font.pointSize: 13 * Ui.theme.textPoints
                            font.weight: Font.DemiBold
                        }
                        PxCard {
                            width: parent.width
                            height: rows.height
                            clip: true
                            Column {
                                id: rows
                                width: parent.width
                                Repeater {
                                    model: modelData.rows
                                    PxPressable {
                                        required property var modelData
                                        required property int index
                                        objectName: "meRow"
                                        width: rows.width
                                        height: 52
                                        // A segmented row takes its choice on the control only.
                                        action: modelData.busy || modelData.control === "segmented"
                                                ? null : function() {
                                            if (modelData.key === "about") page.aboutRequested()
                                            else page.model.tapRow(modelData.key)
                                        }
                                        AppIcon {
                                            visible: !modelData.busy
                                            x: 16
                                            anchors.verticalCenter: parent.verticalCenter
                                            name: modelData.icon
                                            size: 20
                                            color: Ui.theme.textPrimary
                                        }
                                        PxSpinner {
                                            objectName: "meRowBusy"
                                            visible: modelData.busy
                                            x: 18
                                            anchors.verticalCenter: parent.verticalCenter
                                            diameter: 16
                                        }
                                        // Ends before the values on the right: a narrow column
                                        // shortens the title instead of running under them.
                                        Text {
                                            objectName: "meRowTitle"
                                            x: 48
                                            width: Math.max(0, Math.min(implicitWidth,
                                                                        rowValues.x - x - 10))
                                            elide: Text.ElideRight
                                            anchors.verticalCenter: parent.verticalCenter
                                            text: modelData.title
                                            color: Ui.theme.textPrimary
                                            font.pointSize: 14 * Ui.theme.textPoints
                                        }
                                        Row {
                                            id: rowValues
                                            objectName: "meRowValues"
                                            anchors.right: parent.right
                                            anchors.rightMargin: 12
                                            anchors.verticalCenter: parent.verticalCenter
                                            spacing: 6
                                            Text {
                                                visible: modelData.highlight !== ""
                                                text: modelData.highlight
                                                color: Ui.theme.primary
                                                font.pointSize: 13 * Ui.theme.textPoints
                                                anchors.verticalCenter: parent.verticalCenter
                                            }
                                            Text {
                                                visible: modelData.value !== ""
                                                text: modelData.value
                                                color: Ui.theme.textSecondary
                                                font.pointSize: 13 * Ui.theme.textPoints
                                                anchors.verticalCenter: parent.verticalCenter
                                            }
                                            PxSwitch {
                                                objectName: "meRowSwitch"
                                                visible: modelData.control === "switch"
                                                small: true
                                                value: modelData.on === true
                                                changeHandler: function(on) {
                                                    page.model.setSwitch(modelData.key, on)
                                                }
                                                anchors.verticalCenter: parent.verticalCenter
                                            }
                                            PxSegmented {
                                                objectName: "meRowSegmented"
                                                visible: modelData.control === "segmented"
                                                width: 64 * (modelData.options || []).length
                                                height: 30
                                                items: modelData.options || []
                                                selected: modelData.selected
                                                changeHandler: function(value) {
                                                    page.model.choose(modelData.key, value)
                                                }
                                                anchors.verticalCenter: parent.verticalCenter
                                            }
                                            PxCountBadge {
                                                objectName: "meRowCount"
                                                visible: modelData.key === "orders"
                                                         && Ui.session.pendingOrders > 0
                                                count: Math.min(99, Ui.session.pendingOrders)
                                                anchors.verticalCenter: parent.verticalCenter
                                            }
                                            AppIcon {
                                                visible: modelData.chevron
                                                name: "chevron_right"
                                                size: 16
                                                color: Ui.theme.textTertiary
                                                anchors.verticalCenter: parent.verticalCenter
                                            }
                                        }
                                        Rectangle {
                                            visible: index > 0
                                            x: 48
                                            width: parent.width - 48
                                            height: 1
                                            color: Ui.theme.divider
                                        }
                                    }
                                }
                            }
                        }
                    }
                }
                PxButton {
                    width: parent.width
                    height: 46
                    style: "ghost"
                    label: page.model.signOutLabel
                    onTapped: page.model.signOut()
                }
                Text {
                    objectName: "versionLine"
                    anchors.horizontalCenter: parent.horizontalCenter
                    text: page.model.footer
                    color: Ui.theme.textSecondary
                    font.pointSize: 12 * Ui.theme.textPoints
                    TapHandler {
                        onTapped: page.model.versionTapped()
                    }
                }
            }
        }
    }
}
