#pragma once
// The notices page: the list (or the one saved for this user while the panel cannot be
// reached), the unread mark of the newest notice, and which notice the wide layout shows.
#include <QDateTime>
#include <QStringList>
#include <functional>
#include <optional>
#include <vector>

#include "app/panel/cached_panel_list.h"
#include "app/panel/panel_records.h"
#include "app/screens/account/notice_seen.h"

namespace nerovik::account {

// The tags shown: all but the pop-up markers ("弹窗", "popup", "pop-up", any case and blanks).
QStringList visibleNoticeTags(const panel::Notice& notice);
// "2026-03-05" in local time; "" without a date.
QString noticeDateText(const std::optional<QDateTime>& time);

struct NoticeRowView {
  std::int64_t id = 0;
  QString title;
  QString preview;
  QString date;
  QStringList tags;
  bool unread = false;
  bool selected = false;
  bool operator==(const NoticeRowView&) const = default;
};

class NoticesPage {
 public:
  enum class View { loading, error, empty, data };

  NoticesPage(panel::CachedPanelList<panel::Notice>& list, NoticeSeenState& seen,
              std::function<QDateTime()> now);

  View view();
  // The fetch failed and the saved list stands in (shown under "Showing saved data.").
  bool showingSaved() { return list_.showingSaved(); }
  std::optional<QString> error() const { return list_.error(); }
  // One row per notice; only the newest can be unread. `wide` marks the selected one.
  std::vector<NoticeRowView> rows(bool wide);
  // The wide layout's detail: the chosen notice, else the newest.
  std::optional<panel::Notice> selectedNotice();

  // A row tapped in the narrow layout: the newest is marked seen; the notice for the dialog.
  std::optional<panel::Notice> openRow(std::int64_t id);
  // A row tapped in the wide layout.
  void selectRow(std::int64_t id);
  // The Notices tab is showing (wide): the newest notice shown there counts as seen.
  void tabShown();

 private:
  std::vector<panel::Notice> shown();

  panel::CachedPanelList<panel::Notice>& list_;
  NoticeSeenState& seen_;
  std::function<QDateTime()> now_;
  std::optional<std::int64_t> selectedId_;
};

}  // namespace nerovik::account
