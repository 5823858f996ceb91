#pragma once

#include <qcoro/qcorotask.h>
#include <QString>

#include "app/core/core_supervisor.h"
#include "app/state/state_fwd.h"

namespace nerovik::core {
class CoreClient;
}

namespace nerovik::control {

class AppController;

// The app controller's side of the crash policy: what a core loss does to the connection, the
// system proxy and the screens, and how a restarted core gets its configuration back. The
// system proxy and TUN come back by themselves: the proxy follows the running state, and the
// re-applied configuration carries the TUN state in force.
class CoreRecovery final : public core::RecoveryHost {
 public:
  struct Parts {
    core::CoreClient& client;
    AppController& controller;
    state::AppGlobalState& global;
    state::AppProviders& providers;
    // None: there is no system proxy to turn off (it is never set on this platform then).
    state::SystemProxy* systemProxy = nullptr;
  };

  // Installs the policy as the client's loss callback; the client must outlive this object's
  // use of it.
  explicit CoreRecovery(Parts parts);
  ~CoreRecovery() override;
  CoreRecovery(const CoreRecovery&) = delete;
  CoreRecovery& operator=(const CoreRecovery&) = delete;

  // The deliberate restart after the helper service was installed.
  QCoro::Task<> restartCore() { return supervisor_.restartCore(); }
  const core::CoreSupervisor& supervisor() const { return supervisor_; }

  bool isExiting() const override;
  bool isConnectionOn() const override;
  QCoro::Task<> stopSystemProxy() override;
  void showConnectionDown() override;
  QCoro::Task<> startCore() override;
  QCoro::Task<bool> waitConnected() override;
  QCoro::Task<> initCore() override;
  QCoro::Task<> resumeConnection() override;
  QCoro::Task<> startUpdates() override;
  bool isEnglishUi() const override;
  void showMessage(const QString& text) override;

 private:
  Parts parts_;
  core::CoreSupervisor supervisor_;
};

}  // namespace nerovik::control
