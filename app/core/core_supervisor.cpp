/*
 * Runs the recovery after a core loss as one coroutine: take the proxy down, count the loss, wait,
 * restart, initialise, and resume the connection if it was on. Only one recovery runs at a time; a
 * loss reported meanwhile just sets a flag that is looked at when the current one ends. The
 * coroutine can outlive the supervisor, so it holds a shared flag and checks it after each wait
 * before using a member.
 */
#include "app/core/core_supervisor.h"

#include "app/runtime/sleep.h"
#include "app/shell/app_log.h"

namespace nerovik::core {
namespace {

constexpr runtime::Millis kQuietPeriod{60'000};
constexpr int kMaxRestarts = 3;

}  // namespace

CoreSupervisor::~CoreSupervisor() {
  *alive_ = false;
}

void CoreSupervisor::onCoreLost(const QString&) {
  runPolicy();
}

QCoro::Task<> CoreSupervisor::runPolicy() {
  const auto alive = alive_;
  if (host_.isExiting()) co_return;
  if (recovering_) {
    lossPending_ = true;
    co_return;
  }
  recovering_ = true;
  try {
    // showConnectionDown() turns the host's state off, so a second attempt would no longer see
    // that the connection was on. The member carries that over until a core has been initialised
    // or the policy gives up.
    const bool connected = wasConnected_ || host_.isConnectionOn();
    wasConnected_ = connected;
    shell::AppLog::log(
        QStringLiteral("core lost (connected: %1)").arg(connected ? "true" : "false"));
    co_await host_.stopSystemProxy();
    if (!*alive) co_return;
    host_.showConnectionDown();

    const runtime::Millis now = runtime::appClock().monotonic();
    // Losses at 0 s and 59 s count 1, then 2; with the second at 60 s the count starts again at 1.
    lossCount_ = lastLoss_ && now - *lastLoss_ < kQuietPeriod ? lossCount_ + 1 : 1;
    lastLoss_ = now;

    if (lossCount_ > kMaxRestarts) {
      shell::AppLog::log(QStringLiteral("core keeps crashing, not restarting it again"));
      host_.showMessage(
          host_.isEnglishUi()
              ? QStringLiteral("The core stopped unexpectedly. Please restart Nerovik.")
              : QStringLiteral("内核意外退出，请重新打开Nerovik"));
      wasConnected_ = false;
      recovering_ = false;
      if (lossPending_ && !host_.isExiting()) {
        lossPending_ = false;
        runPolicy();
      }
      co_return;
    }

    // Doubles with each loss: counts 1, 2 and 3 give 1000, 2000 and 4000 ms.
    co_await runtime::sleepFor(runtime::Millis(1000 << (lossCount_ - 1)));
    if (!*alive) co_return;
    if (host_.isExiting()) {
      recovering_ = false;
      co_return;
    }
    co_await host_.startCore();
    if (!*alive) co_return;
    const bool isConnected = co_await host_.waitConnected();
    if (!*alive) co_return;
    if (!isConnected) {
      shell::AppLog::log(QStringLiteral("restarted core did not connect"));
      recovering_ = false;
      // The rerun counts this failure; a loss reported meanwhile was the same failure.
      lossPending_ = false;
      // recovering_ must be cleared before this call, or the new run would only mark a pending
      // loss and return.
      if (!host_.isExiting()) runPolicy();
      co_return;
    }
    co_await host_.initCore();
    if (!*alive) co_return;
    wasConnected_ = false;
    if (connected && !host_.isExiting()) co_await host_.resumeConnection();
    if (!*alive) co_return;
  } catch (const std::exception& failure) {
    if (!*alive) co_return;
    shell::AppLog::log(QStringLiteral("core recovery failed: ") +
                       QString::fromUtf8(failure.what()));
  }
  // Also reached after a caught exception, so a failed recovery doesn't block later ones.
  recovering_ = false;
  if (lossPending_ && !host_.isExiting()) {
    lossPending_ = false;
    runPolicy();
  }
}

QCoro::Task<> CoreSupervisor::restartCore() {
  shell::AppLog::log(QStringLiteral("restart core"));
  co_await host_.startCore();
  co_await host_.initCore();
  // The connection was never shown as down here, so only its status updates need restarting.
  if (host_.isConnectionOn()) co_await host_.startUpdates();
}

}  // namespace nerovik::core
