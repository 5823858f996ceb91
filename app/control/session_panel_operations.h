#pragma once

#include "app/panel/panel_fwd.h"
#include "app/state/refresh_operations.h"

namespace nerovik::control {

// What the app-wide actions ask of the panel, carried out by the panel session and its lists.
class SessionPanelOperations final : public state::PanelOperations {
 public:
  // With `bootstrap`, the sign-in state is restored once the bootstrap configuration is held,
  // as the services' start-up does it: the update check that follows needs it.
  SessionPanelOperations(panel::PanelNotifier& session, panel::PanelLists& lists,
                         panel::RemoteConfigService* bootstrap = nullptr)
      : session_(session), lists_(lists), bootstrap_(bootstrap) {}

  QCoro::Task<> restoreSignIn() override;
  QCoro::Task<> refreshIfStale(std::chrono::seconds maxAge) override;
  void refreshPanelLists() override;
  QCoro::Task<> signOut() override;

 private:
  panel::PanelNotifier& session_;
  panel::PanelLists& lists_;
  panel::RemoteConfigService* bootstrap_;
};

}  // namespace nerovik::control
