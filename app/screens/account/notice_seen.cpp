#include "app/screens/account/notice_seen.h"

#include <nlohmann/json.hpp>

#include "app/storage/preferences_file.h"

namespace nerovik::account {

void markNoticeSeen(storage::PreferencesFile* preferences, std::int64_t id, const QDateTime& now) {
  if (preferences == nullptr) return;
  nlohmann::ordered_json record;
  record["id"] = id;
  record["ts"] = now.toMSecsSinceEpoch();
  preferences->setString(kNoticeSeenKey, record.dump());
}

std::optional<SeenNotice> loadSeenNotice(const storage::PreferencesFile* preferences) {
  if (preferences == nullptr) return std::nullopt;
  const std::optional<std::string> text = preferences->getString(kNoticeSeenKey);
  if (!text) return std::nullopt;
  const auto json = nlohmann::json::parse(*text, nullptr, /*allow_exceptions=*/false);
  if (!json.is_object()) return std::nullopt;
  const auto id = json.find("id");
  const auto ts = json.find("ts");
  if (id == json.end() || ts == json.end() || !id->is_number() || !ts->is_number()) {
    return std::nullopt;
  }
  const double idValue = id->get<double>();
  const double tsValue = ts->get<double>();
  // Far outside any real id or time the conversions would overflow; such a record is unreadable.
  if (std::abs(idValue) > 9e15 || std::abs(tsValue) > 9e15) return std::nullopt;
  return SeenNotice{static_cast<std::int64_t>(idValue),
                    QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(tsValue))};
}

bool isNoticeDue(const std::optional<SeenNotice>& seen, std::int64_t id, const QDateTime& now) {
  if (!seen || seen->id != id) return true;
  return seen->at.msecsTo(now) > 24LL * 3600 * 1000;
}

void NoticeSeenState::adoptStored() {
  if (seenId_) return;
  if (const auto stored = loadSeenNotice(preferences_)) seenId_ = stored->id;
}

bool NoticeSeenState::markSeenIfNewest(const std::vector<panel::Notice>& list, std::int64_t id,
                                       const QDateTime& now) {
  if (list.empty() || list.front().id != id) return false;
  markSeen(id, now);
  return true;
}

void NoticeSeenState::markSeen(std::int64_t id, const QDateTime& now) {
  markNoticeSeen(preferences_, id, now);
  seenId_ = id;
}

}  // namespace nerovik::account
