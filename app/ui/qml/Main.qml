import QtQuick
import QtQuick.Window
import Nerovik.Ui

// The root: the route of the sign-in state (splash, login, main screen) inside the window
// frame, with the wide layout from 700 px on, and the dialogs, transient messages, toast and
// performance overlay above every route.
Item {
    id: root
    objectName: "appRoot"
    readonly property bool wide: width >= 700
    property var dialogs: []

    // Shows `content` in a dialog on top of every route; returns the dialog.
    function showAppDialog(content, maxWidth) {
        const dialog = dialogComponent.createObject(dialogLayer, {
            content: content, maxWidth: maxWidth === undefined ? 360 : maxWidth })
        dialog.closed.connect(function() { dialog.destroy() })
        return dialog
    }
    // Closes the topmost dialog.
    function closeTopRoute() {
        const top = dialogLayer.children[dialogLayer.children.length - 1]
        if (top) top.destroy()
    }
    function showDevicesPanel(model) {
        model.retry()
        return showAppDialog(devicesContent)
    }

    Component {
        id: devicesContent
        OnlineDevicesPanel {
            model: root.devicesModel
            wide: root.wide
            onCloseRequested: root.closeTopRoute()
        }
    }
    property OnlineDevicesModel devicesModel: null
    // The update dialog's model, set by the app as a context object.
    readonly property var updateModel: typeof updateDialog === "undefined" ? null : updateDialog

    // The page background is the window's own clear colour: every route draws on it (their
    // frames have no fill of their own), and a clear costs far less per frame than a
    // window-sized rectangle. A theme change switches it at once, as the routes always have.
    // The Lines table may have it cleared to the card colour instead (see AppShell.cardBase).
    property color pageBase: Ui.theme.background
    Binding {
        target: root.Window.window
        when: root.Window.window !== null
        property: "color"
        value: root.pageBase
    }

    Loader {
        id: route
        objectName: "route"
        anchors.fill: parent
        sourceComponent: Ui.session.authStatus === 0 ? splash
                       : Ui.session.authStatus === 1 ? login : main
    }
    Component {
        id: splash
        SplashPage {}
    }
    Component {
        id: login
        WindowFrame {
            LoginPage {
                anchors.fill: parent
                wide: root.wide
            }
        }
    }
    Component {
        id: main
        WindowFrame {
            titleBackground: shell.cardBase ? Ui.theme.background : "transparent"
            AppShell {
                id: shell
                anchors.fill: parent
                wide: root.wide
            }
            Binding {
                target: root
                property: "pageBase"
                when: shell.cardBase
                value: Ui.theme.card
            }
        }
    }

    Item {
        id: dialogLayer
        anchors.fill: parent
    }
    Component {
        id: dialogComponent
        AppDialog {}
    }

    // The update dialog over every route, the splash and the sign-in page included: a check
    // offers a version once per run, so a dialog that only the main screen could draw would be
    // lost to a user not yet signed in. A tap outside closes it unless the update is forced.
    Loader {
        anchors.fill: parent
        active: root.updateModel !== null && root.updateModel.open
        sourceComponent: AppDialog {
            padding: 20
            dismissible: !root.updateModel.forced
            onClosed: root.updateModel.close()
            content: Component {
                UpdateDialog {
                    model: root.updateModel
                }
            }
        }
    }

    MessageCard {}

    ToastHost {
        wide: root.wide
    }

    PerfOverlayView {
        visible: Ui.perf.on
        anchors.right: parent.right
        anchors.top: parent.top
        anchors.topMargin: 40
        anchors.rightMargin: 12
    }
}
