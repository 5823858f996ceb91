#pragma once
// The pop-up of the newest notice when Home is first shown: at most once per signed-in account
// (by e-mail) and run, and an unchanged notice again only when it was seen more than a day ago.
#include <qcoro/qcorotask.h>
#include <QDateTime>
#include <QString>
#include <functional>
#include <optional>
#include <set>

#include "app/panel/panel_records.h"
#include "app/screens/account/notice_seen.h"

namespace nerovik::account {

class PopupNoticeCheck {
 public:
  struct Hooks {
    // The newest notice; none when there is none. A throw counts as none.
    std::function<QCoro::Task<std::optional<panel::Notice>>()> latest;
    // The signed-in user's e-mail, "" when signed out.
    std::function<QString()> email;
    std::function<QDateTime()> now;
    // Opens the notice dialog (with its "All notices" button).
    std::function<void(const panel::Notice&)> show;
  };

  PopupNoticeCheck(NoticeSeenState& seen, Hooks hooks);

  // Runs once start-up is ready; `pageAlive` tells whether Home, and the owner of this check, is
  // still there after the fetch: when not, nothing of the check is touched. True when the notice
  // was shown (and marked seen).
  QCoro::Task<bool> check(std::function<bool()> pageAlive);

 private:
  NoticeSeenState& seen_;
  Hooks hooks_;
  std::set<QString> checkedUsers_;
};

}  // namespace nerovik::account
