#include "app/panel/panel_state.h"

namespace nerovik::panel {

PanelState PanelState::copyWith(const Changes& changes) const {
  PanelState next = *this;
  if (changes.status) next.status = *changes.status;
  if (changes.user) next.user = changes.user;
  if (changes.subscription) next.subscription = changes.subscription;
  if (changes.guestConfig) next.guestConfig = *changes.guestConfig;
  if (changes.loading) next.loading = *changes.loading;
  if (changes.clearError) {
    next.errorText.reset();
  } else if (changes.errorText) {
    next.errorText = changes.errorText;
  }
  if (changes.reminders) next.reminders = *changes.reminders;
  return next;
}

}  // namespace nerovik::panel
