#pragma once

#include <qcoro/qcorotask.h>
#include <QString>
#include <optional>

#include "app/runtime/clock.h"

namespace nerovik::core {

// What the crash policy does to the rest of the app; the app controller implements it.
class RecoveryHost {
 public:
  virtual ~RecoveryHost() = default;
  // The exit sequence has begun.
  virtual bool isExiting() const = 0;
  // The proxy connection is on (a run time is held, or the global state says it runs).
  virtual bool isConnectionOn() const = 0;
  // Turns the system proxy off as an exit step ("stopProxy", 1.5 s at most, failures logged).
  virtual QCoro::Task<> stopSystemProxy() = 0;
  // Shows the connection as down: no start time, no status updates, no traffic, no run time.
  virtual void showConnectionDown() = 0;
  // CoreClient.start, then CoreClient.waitConnected.
  virtual QCoro::Task<> startCore() = 0;
  virtual QCoro::Task<bool> waitConnected() = 0;
  // Initialises the fresh core and applies the current profile.
  virtual QCoro::Task<> initCore() = 0;
  // Switches the connection on again (listeners, start time, status updates).
  virtual QCoro::Task<> resumeConnection() = 0;
  // Restarts the status updates with the connection on (after a deliberate restart).
  virtual QCoro::Task<> startUpdates() = 0;
  virtual bool isEnglishUi() const = 0;
  virtual void showMessage(const QString& text) = 0;
};

// Keeps the core up: restarts it after a loss, 1, 2 and 4 seconds after the first, second and
// third loss in a row, and gives up with a message at the fourth; a loss 60 seconds or more
// after the previous one starts counting again. Losses during a recovery run it once more
// afterwards; during the exit sequence nothing happens.
class CoreSupervisor {
 public:
  explicit CoreSupervisor(RecoveryHost& host) : host_(host) {}
  ~CoreSupervisor();
  CoreSupervisor(const CoreSupervisor&) = delete;
  CoreSupervisor& operator=(const CoreSupervisor&) = delete;

  // The loss callback of CoreClient. Runs the policy without waiting for it.
  void onCoreLost(const QString& text);
  // A deliberate restart (after the helper service was installed): no counting, no delay.
  QCoro::Task<> restartCore();

  bool isRecovering() const { return recovering_; }
  int consecutiveLosses() const { return lossCount_; }

 private:
  QCoro::Task<> runPolicy();

  RecoveryHost& host_;
  bool recovering_ = false;
  bool lossPending_ = false;
  bool wasConnected_ = false;
  int lossCount_ = 0;
  std::optional<runtime::Millis> lastLoss_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace nerovik::core
