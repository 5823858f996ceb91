#include "app/screens/account/notices_page.h"

#include "app/screens/account/rich_text.h"

namespace nerovik::account {

QStringList visibleNoticeTags(const panel::Notice& notice) {
  QStringList tags;
  for (const QString& tag : notice.tags) {
    const QString marker = tag.trimmed().toLower();
    if (marker == u"弹窗" || marker == u"popup" || marker == u"pop-up") continue;
    tags.append(tag);
  }
  return tags;
}

QString noticeDateText(const std::optional<QDateTime>& time) {
  if (!time || !time->isValid()) return {};
  return time->toLocalTime().toString(QStringLiteral("yyyy-MM-dd"));
}

NoticesPage::NoticesPage(panel::CachedPanelList<panel::Notice>& list, NoticeSeenState& seen,
                         std::function<QDateTime()> now)
    : list_(list), seen_(seen), now_(std::move(now)) {}

std::vector<panel::Notice> NoticesPage::shown() {
  return list_.shown().value_or(std::vector<panel::Notice>{});
}

NoticesPage::View NoticesPage::view() {
  const auto list = list_.shown();
  if (list) return list->empty() ? View::empty : View::data;
  if (list_.error()) return View::error;
  return View::loading;
}

std::vector<NoticeRowView> NoticesPage::rows(bool wide) {
  const std::vector<panel::Notice> list = shown();
  const std::optional<panel::Notice> selected = wide ? selectedNotice() : std::nullopt;
  std::vector<NoticeRowView> rows;
  for (std::size_t i = 0; i < list.size(); ++i) {
    const panel::Notice& notice = list[i];
    rows.push_back({notice.id, notice.title, plainTextOf(notice.content),
                    noticeDateText(notice.createdAt), visibleNoticeTags(notice),
                    i == 0 && seen_.seenId() != notice.id, selected && selected->id == notice.id});
  }
  return rows;
}

std::optional<panel::Notice> NoticesPage::selectedNotice() {
  const std::vector<panel::Notice> list = shown();
  if (list.empty()) return std::nullopt;
  if (selectedId_) {
    for (const panel::Notice& notice : list) {
      if (notice.id == *selectedId_) return notice;
    }
  }
  return list.front();
}

std::optional<panel::Notice> NoticesPage::openRow(std::int64_t id) {
  const std::vector<panel::Notice> list = shown();
  seen_.markSeenIfNewest(list, id, now_());
  for (const panel::Notice& notice : list) {
    if (notice.id == id) return notice;
  }
  return std::nullopt;
}

void NoticesPage::selectRow(std::int64_t id) {
  seen_.markSeenIfNewest(shown(), id, now_());
  selectedId_ = id;
}

void NoticesPage::tabShown() {
  const std::optional<panel::Notice> selected = selectedNotice();
  if (!selected || seen_.seenId() == selected->id) return;
  seen_.markSeenIfNewest(shown(), selected->id, now_());
}

}  // namespace nerovik::account
