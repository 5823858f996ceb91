#include "app/profiles/subscription_refresh.h"

#include <QCryptographicHash>
#include <QString>
#include <cmath>
#include <nlohmann/json.hpp>

#include "app/panel/panel_state.h"
#include "app/records/enums.h"
#include "app/runtime/clock.h"

namespace nerovik::profiles {
namespace {

const std::string kRefreshTimesKey = "nv_sub_refreshed_at";
constexpr qint64 kDaySeconds = 86400;
constexpr qint64 kStaleSeconds = 6 * 3600;

}  // namespace

bool dueForDailyRefresh(const std::optional<QDateTime>& last, const QDateTime& now) {
  if (!last) return true;
  if (*last > now) return true;
  return last->msecsTo(now) > kDaySeconds * 1000;
}

bool officialContentStale(const records::Profile& official, const QDateTime& now) {
  if (!official.lastUpdateDate) return true;
  const qint64 updatedMs = official.lastUpdateDate->microsSinceEpoch / 1000;
  return now.toMSecsSinceEpoch() - updatedMs > kStaleSeconds * 1000;
}

std::optional<std::string> panelUserKey(const std::string& uuid, const std::string& email) {
  if (!uuid.empty()) return uuid;
  const QByteArray address = QString::fromStdString(email).trimmed().toLower().toUtf8();
  if (address.isEmpty()) return std::nullopt;
  const QByteArray digest = QCryptographicHash::hash(address, QCryptographicHash::Sha256).toHex();
  return "m" + digest.left(24).toStdString();
}

std::optional<std::string> signedInUserKey(const panel::PanelState& state) {
  if (state.status != records::AuthStatus::loggedIn || !state.user) return std::nullopt;
  return panelUserKey(state.user->uuid.toStdString(), state.user->email.toStdString());
}

std::map<std::string, std::int64_t> SubscriptionRefreshTimes::load() const {
  std::map<std::string, std::int64_t> times;
  if (preferences_ == nullptr) return times;
  const auto text = preferences_->getString(kRefreshTimesKey);
  if (!text || text->empty()) return times;
  const auto json = nlohmann::json::parse(*text, nullptr, /*allow_exceptions=*/false);
  if (!json.is_object()) return times;
  for (const auto& [key, value] : json.items()) {
    if (!value.is_number()) continue;
    const double number = value.get<double>();
    // Beyond the integer range (or not finite) is no time at all.
    if (!std::isfinite(number) || std::abs(number) >= 9.2e18) continue;
    times[key] = value.is_number_float() ? static_cast<std::int64_t>(std::trunc(number))
                                         : value.get<std::int64_t>();
  }
  return times;
}

std::optional<QDateTime> SubscriptionRefreshTimes::last(const std::string& userKey) const {
  const auto times = load();
  const auto found = times.find(userKey);
  if (found == times.end()) return std::nullopt;
  return QDateTime::fromMSecsSinceEpoch(found->second);
}

void SubscriptionRefreshTimes::record(const std::string& userKey) {
  if (preferences_ == nullptr) return;
  nlohmann::json json = nlohmann::json::object();
  for (const auto& [key, value] : load())
    json[key] = value;
  json[userKey] = runtime::appClock().now().toMSecsSinceEpoch();
  (void)preferences_->setString(kRefreshTimesKey, json.dump());
}

}  // namespace nerovik::profiles
