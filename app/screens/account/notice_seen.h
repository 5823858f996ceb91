#pragma once
// Which newest notice the user has seen: for the run (the unread dot) and across runs in the
// preference "nv.notice.seen" (the pop-up at start shows an unchanged notice about once a day).
#include <QDateTime>
#include <cstdint>
#include <optional>
#include <vector>

#include "app/panel/panel_records.h"
#include "app/storage/storage_fwd.h"

namespace nerovik::account {

struct SeenNotice {
  std::int64_t id = 0;
  QDateTime at;
  bool operator==(const SeenNotice&) const = default;
};

inline constexpr char kNoticeSeenKey[] = "nv.notice.seen";

// Writes {"id": id, "ts": milliseconds}; a failed write is ignored.
void markNoticeSeen(storage::PreferencesFile* preferences, std::int64_t id, const QDateTime& now);
// None when missing or unreadable (not a JSON object, or "id" or "ts" not numbers).
std::optional<SeenNotice> loadSeenNotice(const storage::PreferencesFile* preferences);
// The pop-up shows the notice when no record exists, the record names another notice, or it
// names this one and is more than 24 hours old.
bool isNoticeDue(const std::optional<SeenNotice>& seen, std::int64_t id, const QDateTime& now);

// The seen id of this run, shared by the notices page, the dialog and the pop-up check.
class NoticeSeenState {
 public:
  explicit NoticeSeenState(storage::PreferencesFile* preferences) : preferences_(preferences) {}

  const std::optional<std::int64_t>& seenId() const { return seenId_; }
  std::optional<SeenNotice> stored() const { return loadSeenNotice(preferences_); }
  // The pop-up check copies the stored record's id in when nothing was seen yet in this run.
  void adoptStored();
  // Marks `id` seen (stored and for the run) when it is the newest notice of `list`.
  bool markSeenIfNewest(const std::vector<panel::Notice>& list, std::int64_t id,
                        const QDateTime& now);
  void markSeen(std::int64_t id, const QDateTime& now);

 private:
  storage::PreferencesFile* preferences_;
  std::optional<std::int64_t> seenId_;
};

}  // namespace nerovik::account
