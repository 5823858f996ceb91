import QtQuick
import Nerovik.Ui

// A tab's page until its own screen exists: its title, on the page background.
Item {
    property string title
    property bool wide: true
    PxTabHeader {
        x: wide ? 24 : 20
        y: 8
        title: parent.title
        wide: parent.wide
    }
}
