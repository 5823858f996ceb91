#include "app/control/session_panel_operations.h"

#include "app/panel/panel_lists.h"
#include "app/panel/panel_notifier.h"
#include "app/panel/remote_config_service.h"

namespace nerovik::control {

QCoro::Task<> SessionPanelOperations::restoreSignIn() {
  if (bootstrap_ != nullptr) {
    auto loading = bootstrap_->current();  // shares a fetch already under way
    co_await std::move(loading);
  }
  // The services' start-up restores it too; whichever comes first does, once.
  if (session_.state().status == records::AuthStatus::unknown) session_.restore();
}

QCoro::Task<> SessionPanelOperations::refreshIfStale(std::chrono::seconds maxAge) {
  auto refreshing = session_.refreshIfStale(std::chrono::duration_cast<runtime::Millis>(maxAge));
  co_await std::move(refreshing);
}

void SessionPanelOperations::refreshPanelLists() {
  lists_.refreshPanelLists();
}

QCoro::Task<> SessionPanelOperations::signOut() {
  auto signingOut = session_.signOut();
  co_await std::move(signingOut);
}

}  // namespace nerovik::control
