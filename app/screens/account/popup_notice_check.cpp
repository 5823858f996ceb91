#include "app/screens/account/popup_notice_check.h"

#include <exception>

namespace nerovik::account {

PopupNoticeCheck::PopupNoticeCheck(NoticeSeenState& seen, Hooks hooks)
    : seen_(seen), hooks_(std::move(hooks)) {}

QCoro::Task<bool> PopupNoticeCheck::check(std::function<bool()> pageAlive) {
  seen_.adoptStored();
  const QString email = hooks_.email();
  if (checkedUsers_.contains(email)) co_return false;
  std::optional<panel::Notice> latest;
  try {
    auto fetching = hooks_.latest();
    latest = co_await std::move(fetching);
  } catch (const std::exception&) {
    co_return false;  // a failed fetch only suppresses the pop-up
  }
  // The fetch may have outlived Home and this check's owner: asked before anything else.
  if (!latest || !pageAlive()) co_return false;
  const QDateTime now = hooks_.now();
  if (!isNoticeDue(seen_.stored(), latest->id, now)) co_return false;
  // Another check may have shown it meanwhile.
  if (checkedUsers_.contains(email)) co_return false;
  checkedUsers_.insert(email);
  // The dialog shows the newest notice: showing it marks it seen.
  seen_.markSeen(latest->id, now);
  hooks_.show(*latest);
  co_return true;
}

}  // namespace nerovik::account
