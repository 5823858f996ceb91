import QtQuick
import Nerovik.Ui

// Home's notices: the announcement bar (while not closed) above the newest notice's strip.
// Everything comes from `model`; takes no space when neither shows.
Column {
    id: area
    property var model: null
    visible: model !== null && (model.barShown || model.stripShown)
    spacing: 12

    AnnouncementBar {
        objectName: "announcementBar"
        visible: area.model !== null && area.model.barShown
        width: area.width
        text: area.model ? area.model.announcement : ""
        onClosed: area.model.closeBar()
    }
    LatestNoticeStrip {
        objectName: "latestNoticeStrip"
        width: area.width
        shown: area.model !== null && area.model.stripShown
        title: area.model ? area.model.noticeTitle : ""
        onTapped: area.model.openNotices()
    }
}
