import QtQuick
import Nerovik.Ui

// An agent's picture in a circle of `size`, fetched only through the guarded provider and
// decoded at the size shown; the default agent face when there is none or it cannot be loaded.
Item {
    id: avatar
    property string url: ""
    property int size: 28
    // What lies around the avatar: the picture's corners are painted over in this colour.
    property color ground: Ui.theme.canvas
    width: size
    height: size
    // A refused or failed picture comes back empty.
    readonly property bool shown: picture.status === Image.Ready && picture.implicitWidth > 0

    Rectangle {
        anchors.fill: parent
        radius: avatar.size / 2
        color: Ui.theme.surfaceAlt
        AppIcon {
            visible: !avatar.shown
            anchors.centerIn: parent
            name: "support_agent"
            size: Math.round(avatar.size * 0.52)
            color: Ui.theme.textSecondary
        }
    }
    Image {
        id: picture
        objectName: "agentAvatarPicture"
        anchors.fill: parent
        source: RichText.pictureSource(avatar.url)
        sourceSize.width: Math.ceil(Screen.devicePixelRatio * avatar.size)
        fillMode: Image.PreserveAspectCrop
        asynchronous: true
        visible: avatar.shown
    }
    // A ring in the ground colour hides the square picture's corners.
    Rectangle {
        visible: avatar.shown
        readonly property real ring: avatar.size * 0.21
        anchors.centerIn: parent
        width: avatar.size + 2 * ring
        height: width
        radius: width / 2
        color: "transparent"
        border.width: ring
        border.color: avatar.ground
    }
    Rectangle {
        anchors.fill: parent
        radius: avatar.size / 2
        color: "transparent"
        border.width: 1
        border.color: Ui.theme.hairline
    }
}
