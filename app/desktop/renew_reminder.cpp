#include "app/desktop/renew_reminder.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <exception>

#include "app/shell/app_log.h"
#include "app/storage/preferences_file.h"
#include "platform/notifications/notifications.h"

namespace nerovik::desktop {
namespace {

std::vector<std::string> readNotified(storage::PreferencesFile* preferences) {
  if (preferences == nullptr) return {};
  return preferences->getTextList(RenewReminder::kNotifiedKey);
}

bool contains(const std::vector<std::string>& keys, const std::string& key) {
  return std::find(keys.begin(), keys.end(), key) != keys.end();
}

}  // namespace

void showDesktopNotification(::platform::notifications::Notifier& notifier,
                             const std::string& title, const std::string& body) {
  notifier.Show("Nerovik · " + title, body, [](std::optional<std::string> error) {
    if (error)
      shell::AppLog::log(QStringLiteral("system notification failed: ") +
                         QString::fromStdString(*error));
  });
}

void RenewReminder::remind(const std::vector<PlanWarning>& warnings) {
  std::vector<const PlanWarning*> announceable;
  for (const auto& warning : warnings)
    if (warning.kind != PlanWarning::Kind::expired && warning.kind != PlanWarning::Kind::trafficOut)
      announceable.push_back(&warning);
  if (announceable.empty() || running_) return;
  running_ = true;
  try {
    std::vector<std::string> notified = readNotified(preferences_);
    std::vector<const PlanWarning*> fresh;
    for (const auto* warning : announceable)
      if (!contains(notified, warning->key)) fresh.push_back(warning);
    for (const auto* warning : fresh) {
      if (!contains(notified, warning->key)) notified.push_back(warning->key);
      for (const auto& milder : warning->supersedes)
        if (!contains(notified, milder)) notified.push_back(milder);
    }
    if (!fresh.empty()) {
      if (notified.size() > kMostKeys)
        notified.erase(notified.begin(), notified.end() - static_cast<std::ptrdiff_t>(kMostKeys));
      if (preferences_ != nullptr)
        preferences_->setString(kNotifiedKey, nlohmann::json(notified).dump());
      for (const auto* warning : fresh)
        showDesktopNotification(notifier_, warning->title, warning->body);
    }
  } catch (const std::exception& error) {
    shell::AppLog::log(QStringLiteral("renew reminder failed: ") + QString::fromUtf8(error.what()));
  }
  running_ = false;
}

}  // namespace nerovik::desktop
