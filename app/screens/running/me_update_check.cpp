#include "app/screens/running/me_update_check.h"

#include "app/panel/remote_config_service.h"
#include "app/shell/ui_language.h"
#include "app/state/startup_signal.h"
#include "app/update/update_version.h"

namespace nerovik::account {

MeUpdateCheck::MeUpdateCheck(Parts parts) : parts_(std::move(parts)) {
  // The service keeps its listeners for good; this one goes quiet once the check is gone.
  parts_.remoteConfig.onUpdate([alive = std::weak_ptr<bool>(alive_), this](const auto&) {
    if (alive.expired()) return;
    if (parts_.changed) parts_.changed();
    checkSilently();
  });
}

void MeUpdateCheck::checkSilently() {
  if (checking_) return;
  // The service announces only fetched configurations that differ from the one it holds: one
  // adopted from its cache at start-up (and fetched again unchanged) reaches the row and the
  // title bar's badge here, with the first check after start-up.
  if (parts_.changed) parts_.changed();
  if (const auto& config = parts_.remoteConfig.held()) offer(*config, false);
}

void MeUpdateCheck::offer(const panel::RemoteConfig& config, bool manual) {
  if (!ui::hasUpdate(config, parts_.appVersion)) return;
  const QString latest = ui::latestVersionForWindows(config);
  const bool forced = ui::isUpdateForced(config, parts_.appVersion);
  if (!manual && !forced && offered_.contains(latest)) return;
  if (parts_.showUpdate && parts_.showUpdate(config) && !forced) offered_.insert(latest);
}

MePageModel::UpdateState MeUpdateCheck::state() const {
  const auto& config = parts_.remoteConfig.held();
  MePageModel::UpdateState state;
  if (config && ui::hasUpdate(*config, parts_.appVersion))
    state.newVersion = ui::latestVersionForWindows(*config);
  state.failed = !config && !checking_ && state::startupReady().isReady();
  return state;
}

QCoro::Task<> MeUpdateCheck::check() {
  if (checking_) co_return;
  std::weak_ptr<bool> alive = alive_;
  checking_ = true;
  if (parts_.changed) parts_.changed();
  const std::optional<panel::RemoteConfig> config = co_await parts_.remoteConfig.fetch(true);
  if (alive.expired()) co_return;
  checking_ = false;
  if (parts_.changed) parts_.changed();
  if (!config) {
    parts_.toast(shell::pickText(QStringLiteral("检查更新失败，请检查网络"),
                                 QStringLiteral("Update check failed, please check your network")),
                 true, QStringLiteral("system_update"));
  } else if (ui::hasUpdate(*config, parts_.appVersion)) {
    offer(*config, true);
  } else {
    parts_.toast(
        shell::pickText(QStringLiteral("已是最新版本 v"), QStringLiteral("Already up to date, v")) +
            parts_.appVersion,
        false, QStringLiteral("system_update"));
  }
}

}  // namespace nerovik::account
