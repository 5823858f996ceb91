import QtQuick
import Nerovik.Ui

// The support chat over the shell or the sign-in page: the launcher pill and, once opened, the
// chat panel (a card at the bottom right in the wide layout, the whole window in the narrow
// one). A closed panel stays built, unpainted, until the app discards it. Without the app's
// "supportChat" object nothing shows.
Item {
    id: overlay
    property bool wide: true
    property bool signedIn: false
    readonly property var chat: typeof supportChat === "undefined" ? null : supportChat
    readonly property real bottomGap: wide ? 20 : 72 + (signedIn ? 14 : 16)
    // Plain values, so that the panel is rebuilt only when they change, not on every update.
    readonly property bool panelBuilt: chat !== null && chat.built && chat.canChat
    readonly property int panelKey: chat !== null ? chat.panelKey : 0
    visible: chat !== null

    Item {
        id: panelPlace
        x: overlay.wide ? overlay.width - width - 20 : 0
        y: overlay.wide ? overlay.height - height - overlay.bottomGap - 58 : 0
        width: overlay.wide ? 380 : overlay.width
        height: overlay.wide
                ? Math.max(320, Math.min(600, overlay.height - overlay.bottomGap - 58 - 60))
                : overlay.height
        // One panel under the current key: a new key (another account) builds it anew.
        Repeater {
            model: overlay.panelBuilt ? [overlay.panelKey] : []
            SupportChatPanel {
                objectName: "supportPanel"
                width: panelPlace.width
                height: panelPlace.height
                visible: overlay.chat.open
                model: overlay.chat.page
                narrow: !overlay.wide
                onCollapse: overlay.chat.setOpen(false)
                onOpenInBrowser: overlay.chat.openInBrowser()
            }
        }
    }

    SupportLauncherButton {
        objectName: "supportLauncher"
        readonly property bool pagePushed: !overlay.wide && overlay.signedIn && Ui.tabs.stackDepth > 1
        visible: overlay.chat !== null && overlay.chat.canContact && !pagePushed
                 && (overlay.wide || !overlay.chat.open)
        open: overlay.chat !== null && overlay.chat.open
        unreadCount: overlay.chat !== null ? overlay.chat.page.badgeCount : 0
        texts: overlay.chat !== null ? overlay.chat.page.texts : ({})
        x: overlay.width - width - (overlay.wide ? 20 : 16)
        y: overlay.height - height - overlay.bottomGap
        onTapped: open ? overlay.chat.setOpen(false) : overlay.chat.contactSupport()
    }
}
