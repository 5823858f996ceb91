#include "app/screens/account/notices_page_model.h"

#include "app/screens/account/picture_source.h"
#include "app/shell/store_new.h"
#include "app/shell/ui_language.h"

namespace nerovik::account {

NoticesPageModel::NoticesPageModel(panel::CachedPanelList<panel::Notice>& list, NoticesPage& page,
                                   QObject* parent)
    : QObject(parent), list_(list), page_(page) {
  list_.onChanged([this] { emit changed(); });
}

QString NoticesPageModel::view() const {
  switch (page_.view()) {
    case NoticesPage::View::loading:
      return QStringLiteral("loading");
    case NoticesPage::View::error:
      return QStringLiteral("error");
    case NoticesPage::View::empty:
      return QStringLiteral("empty");
    case NoticesPage::View::data:
      return QStringLiteral("data");
  }
  return {};
}

QVariantList NoticesPageModel::rows() const {
  QVariantList rows;
  for (const NoticeRowView& row : page_.rows(wide_)) {
    rows.append(QVariantMap{{"id", static_cast<qlonglong>(row.id)},
                            {"title", row.title},
                            {"preview", row.preview},
                            {"date", row.date},
                            {"tags", row.tags},
                            {"unread", row.unread},
                            {"selected", row.selected}});
  }
  return rows;
}

QVariantMap NoticesPageModel::noticeView(const panel::Notice& notice) {
  return {{"id", static_cast<qlonglong>(notice.id)},
          {"title", notice.title},
          {"date", noticeDateText(notice.createdAt)},
          {"tags", visibleNoticeTags(notice)},
          {"content", notice.content},
          {"picture", pictureSourceFor(notice.imgUrl)}};
}

QVariantMap NoticesPageModel::selected() const {
  const auto notice = page_.selectedNotice();
  return notice ? noticeView(*notice) : QVariantMap();
}

bool NoticesPageModel::unseen() const {
  const auto rows = page_.rows(false);
  return !rows.empty() && rows.front().unread;
}

QVariantMap NoticesPageModel::texts() const {
  using shell::pickText;
  return {{"notices", pickText(QStringLiteral("公告"), QStringLiteral("Notices"))},
          {"emptyTitle", pickText(QStringLiteral("暂无公告"), QStringLiteral("No notices"))},
          {"emptyMessage", pickText(QStringLiteral("有新通知时会显示在这里"),
                                    QStringLiteral("New announcements will appear here"))},
          {"errorTitle",
           pickText(QStringLiteral("公告加载失败"), QStringLiteral("Failed to load notices"))},
          {"gotIt", pickText(QStringLiteral("知道了"), QStringLiteral("Got it"))},
          {"allNotices", pickText(QStringLiteral("全部公告"), QStringLiteral("All notices"))}};
}

void NoticesPageModel::retry() {
  list_.refresh();
}

QVariantMap NoticesPageModel::openRow(qint64 id) {
  const auto notice = page_.openRow(id);
  emit changed();
  return notice ? noticeView(*notice) : QVariantMap();
}

void NoticesPageModel::selectRow(qint64 id) {
  page_.selectRow(id);
  emit changed();
}

void NoticesPageModel::tabShown() {
  page_.tabShown();
  emit changed();
}

void NoticesPageModel::setWide(bool wide) {
  if (shell::storeNew(wide_, wide)) emit changed();
}

}  // namespace nerovik::account
