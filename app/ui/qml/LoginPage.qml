import QtQuick
import Nerovik.Ui

// The signed-out screen: the globe, the product header and a card with one of the three forms
// (sign in, sign up, recover password). Narrow, the card is a sheet along the bottom and the
// globe fills the height it leaves (or sits small in the corner when that is under 120 px);
// wide, the card stands at the right and the globe centres in the room to its left.
Item {
    id: page
    objectName: "loginPage"
    property bool wide: true
    readonly property var t: Ui.texts.signIn
    // Before the card's first measurement the globe assumes 55 % of the height.
    readonly property real cardHeight: card.height > 0 ? card.height : height * 0.55
    readonly property real headerBand: 158
    readonly property real freeHeight: height - cardHeight - headerBand - 16
    readonly property bool smallGlobe: !wide && freeHeight < 120
    readonly property real wideRoom: width - 416

    Component.onCompleted: Ui.signIn.open()
    Component.onDestruction: Ui.signIn.close()

    Rectangle {
        anchors.fill: parent
        color: Ui.theme.dark ? "#09111E" : "#E6F0FC"
    }

    LoginGlobe {
        id: globe
        objectName: "globe"
        size: page.wide ? Math.min(page.wideRoom * 0.66, page.height * 0.56, 400)
            : page.smallGlobe ? 88 : Math.min(page.freeHeight, page.width * 0.86)
        readonly property real centreX: page.wide ? 12 + page.wideRoom / 2
            : page.smallGlobe ? page.width - 24 - size / 2 : page.width / 2
        readonly property real centreY: page.wide ? page.height / 2
            : page.smallGlobe ? 36 + size / 2 : page.headerBand + 8 + page.freeHeight / 2
        x: centreX - size / 2
        y: centreY - size / 2
    }

    // The header: logo beside the name and subtitle when wide, all stacked when narrow.
    Grid {
        id: header
        objectName: "loginHeader"
        x: page.wide ? 32 : 24
        y: page.wide ? 26 : 40
        columns: page.wide ? 2 : 1
        columnSpacing: 14
        rowSpacing: 10
        AppLogo {
            size: page.wide ? 46 : 42
        }
        Column {
            spacing: 4
            Text {
                text: Ui.texts.productName
                color: Ui.theme.textPrimary
                font.pointSize: (page.wide ? 24 : 30) * Ui.theme.textPoints
                font.weight: Font.Bold
            }
            Text {
                width: Math.min(implicitWidth, (page.wide ? page.wideRoom - 60 : page.width - 48))
                wrapMode: Text.Wrap
                text: Ui.signIn.appDescription !== "" ? Ui.signIn.appDescription : page.t.defaultSubtitle
                color: Ui.theme.textSecondary
                font.pointSize: (13) * Ui.theme.textPoints
            }
        }
    }

    Flickable {
        id: scroller
        x: page.wide ? page.width - 56 - 360 : 0
        y: page.wide ? 16 : 250
        width: page.wide ? 360 : page.width
        height: page.height - y - (page.wide ? 16 : 0)
        contentWidth: width
        contentHeight: Math.max(height, card.height)
        clip: true
        boundsBehavior: Flickable.StopAtBounds
        SmoothWheelScroll { target: scroller }

        Rectangle {
            id: card
            objectName: "loginCard"
            width: scroller.width
            height: body.implicitHeight + body.y + bottomPadding
            y: page.wide ? Math.max(0, (scroller.height - height) / 2) : scroller.contentHeight - height
            readonly property real bottomPadding: page.wide ? 24 : (Ui.session.canContactSupport ? 78 : 28)
            color: Ui.theme.card
            radius: page.wide ? 24 : 28
            border.width: 1
            border.color: Ui.theme.divider
            // The narrow sheet has round top corners only.
            Rectangle {
                visible: !page.wide
                anchors.left: parent.left
                anchors.right: parent.right
                anchors.bottom: parent.bottom
                anchors.leftMargin: 1
                anchors.rightMargin: 1
                height: Math.min(parent.radius, parent.height)
                color: parent.color
            }

            Column {
                id: body
                x: page.wide ? 26 : 22
                y: page.wide ? 24 : 22
                width: card.width - 2 * x
                spacing: 18

                Row {
                    objectName: "modeTabs"
                    visible: Ui.signIn.mode !== 2
                    spacing: 22
                    Repeater {
                        model: [{ mode: 0, label: page.t.tabSignIn }, { mode: 1, label: page.t.tabSignUp }]
                        Item {
                            readonly property bool current: Ui.signIn.mode === modelData.mode
                            objectName: modelData.mode === 0 ? "tabSignIn" : "tabSignUp"
                            width: tabText.implicitWidth
                            height: tabText.implicitHeight + 8
                            Text {
                                id: tabText
                                text: modelData.label
                                color: parent.current ? Ui.theme.textPrimary : Ui.theme.textSecondary
                                font.pointSize: (16) * Ui.theme.textPoints
                                font.weight: Font.Bold
                            }
                            Rectangle {
                                visible: parent.current
                                anchors.bottom: parent.bottom
                                width: parent.width
                                height: 3
                                radius: 1.5
                                color: Ui.theme.accent
                            }
                            MouseArea {
                                anchors.fill: parent
                                cursorShape: Qt.PointingHandCursor
                                onClicked: Ui.signIn.switchMode(modelData.mode)
                            }
                        }
                    }
                }
                Text {
                    visible: Ui.signIn.mode === 2
                    text: page.t.recoverTitle
                    color: Ui.theme.textPrimary
                    font.pointSize: (18) * Ui.theme.textPoints
                    font.weight: Font.Bold
                }
                Loader {
                    width: body.width
                    sourceComponent: Ui.signIn.mode === 1 ? signUp : Ui.signIn.mode === 2 ? reset : signIn
                }
            }
        }
    }
    Component { id: signIn; SignInForm {} }
    Component { id: signUp; SignUpForm {} }
    Component { id: reset; ResetForm {} }

    Loader {
        anchors.fill: parent
        active: Ui.signIn.verification.shown
        sourceComponent: AppDialog {
            dismissible: false
            content: Component { VerificationDialogContent {} }
        }
    }

    SupportOverlay {
        anchors.fill: parent
        wide: page.wide
        signedIn: false
    }
}
