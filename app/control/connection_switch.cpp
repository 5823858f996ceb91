/*
 * Turns one press of the switch into a connect, a disconnect or a text for the user.
 * toggleConnection() holds the shared `connecting` flag around decideAndSwitch(), which runs the
 * checks only when connecting and then calls the controller's callbacks. Failures of the refresh,
 * the pointing and the switching become texts; other exceptions reach the caller after the flag is
 * lowered.
 */
#include "app/control/connection_switch.h"

#include <exception>

#include "app/panel/plan_status.h"
#include "app/runtime/clock.h"
#include "app/shell/classify_error.h"
#include "app/shell/ui_language.h"
#include "app/state/app_actions.h"
#include "app/state/app_providers.h"
#include "app/storage/preferences_file.h"

namespace nerovik::control {
namespace {

QString noPlanText() {
  return shell::pickText(QStringLiteral("暂无可用套餐，请先购买"),
                         QStringLiteral("No active plan, please buy one first"));
}

// Why a present subscription cannot connect; none when it can.
std::optional<QString> planRefusal(const panel::UserSubscription& subscription) {
  const QDateTime now = runtime::appClock().now();
  if (panel::isUsable(subscription, now)) return std::nullopt;
  // The order picks the text: plan 0 with a past expiry is told to buy, not to renew. The traffic
  // text is the remainder, given for whatever isUsable() rejects that has a plan and has not
  // expired.
  if (subscription.planId <= 0) return noPlanText();
  if (panel::isExpired(subscription, now))
    return shell::pickText(QStringLiteral("套餐已到期，请先续费"),
                           QStringLiteral("Your plan has expired, please renew first"));
  return shell::pickText(QStringLiteral("流量已用完，请先续费"),
                         QStringLiteral("Your traffic is used up, please renew first"));
}

}  // namespace

QCoro::Task<std::optional<QString>> ConnectionSwitch::toggleConnection() {
  state::AppProviders& providers = parts_.providers;
  // The flag works as a lock: no co_await lies between this test and the set below, so a second
  // toggle on the same thread cannot slip in.
  if (providers.connecting.value()) co_return std::nullopt;
  if (!providers.init.value())
    co_return shell::pickText(QStringLiteral("正在准备…"), QStringLiteral("Getting ready…"));
  // Read once before anything suspends, so the direction stays fixed however long the checks take.
  const bool running = providers.runTime.value().has_value();
  providers.connecting.set(true);
  std::optional<QString> answer;
  try {
    auto deciding = decideAndSwitch(running);
    answer = co_await std::move(deciding);
  } catch (...) {
    // Without this reset one exception would leave the flag up and every later toggle ignored.
    providers.connecting.set(false);
    throw;
  }
  providers.connecting.set(false);
  co_return answer;
}

QCoro::Task<std::optional<QString>> ConnectionSwitch::decideAndSwitch(bool running) {
  if (!running) {
    // Outside the try block below, so an exception the checks do not handle themselves is not
    // turned into a connect error.
    auto checking = checkBeforeConnecting();
    const std::optional<QString> refusal = co_await std::move(checking);
    if (refusal) co_return refusal;
  }
  try {
    if (!running) {
      auto pointing = parts_.pointGlobalAtCurrentLine();
      co_await std::move(pointing);
    }
    auto switching = parts_.updateRunningState(!running);
    co_await std::move(switching);
  } catch (const std::exception& failure) {
    co_return shell::userErrorText(failure, shell::NvErrorStage::connect);
  }
  co_return std::nullopt;
}

QCoro::Task<std::optional<QString>> ConnectionSwitch::checkBeforeConnecting() {
  // A missing subscription does not refuse: lines already held are enough to connect.
  if (const auto subscription = parts_.subscription())
    if (auto refusal = planRefusal(*subscription)) co_return refusal;

  if (parts_.providers.groups.value().empty()) {
    std::optional<shell::ErrorInfo> failed;
    try {
      auto refreshing = parts_.refreshSubscription();
      co_await std::move(refreshing);
    } catch (const std::exception& failure) {
      failed = shell::classifyError(failure, shell::NvErrorStage::subscription);
    }
    if (failed)
      co_return failed->remember([](const QString& message) {
        return shell::pickText(QStringLiteral("获取节点失败："),
                               QStringLiteral("Failed to load nodes: ")) +
               message;
      });
    // A refresh can succeed and still bring no lines. The subscription is read again because the
    // refresh may have changed it.
    if (parts_.providers.groups.value().empty()) {
      const auto subscription = parts_.subscription();
      if (!subscription)
        co_return shell::pickText(
            QStringLiteral("无法获取账户信息，请检查网络后重试"),
            QStringLiteral("Cannot load your account, please check your network and retry"));
      if (subscription->planId > 0)
        co_return shell::pickText(
            QStringLiteral("暂未获取到节点，请稍后刷新订阅"),
            QStringLiteral("No nodes yet, please refresh the subscription later"));
      co_return noPlanText();
    }
  }

  // Last of the checks, so a refused attempt does not use up the one-time change.
  turnSystemProxyOnOnce();
  co_return std::nullopt;
}

void ConnectionSwitch::turnSystemProxyOnOnce() {
  storage::PreferencesFile* preferences = parts_.preferences;
  const char* key = state::AppActions::kSystemProxyInitializedKey;
  if (!preferences || preferences->getBool(key).value_or(false)) return;
  // Written even when the setting is already on, so that turning it off later is not undone by the
  // next connection.
  preferences->setBool(key, true);
  if (parts_.providers.networkSetting.value().systemProxy) return;
  parts_.providers.networkSetting.update([](records::NetworkProps props) {
    props.systemProxy = true;
    return props;
  });
}

}  // namespace nerovik::control
