#pragma once

#include "app/state/refresh_operations.h"

namespace nerovik::panel {
class PanelNotifier;
class PanelLists;
}  // namespace nerovik::panel

namespace nerovik::control {

// What the app-wide actions ask of the panel, carried out by the panel session and its lists.
class SessionPanelOperations final : public state::PanelOperations {
 public:
  SessionPanelOperations(panel::PanelNotifier& session, panel::PanelLists& lists)
      : session_(session), lists_(lists) {}

  QCoro::Task<> restoreSignIn() override;
  QCoro::Task<> refreshIfStale(std::chrono::seconds maxAge) override;
  void refreshPanelLists() override;
  QCoro::Task<> signOut() override;

 private:
  panel::PanelNotifier& session_;
  panel::PanelLists& lists_;
};

}  // namespace nerovik::control
