/*
 * Reads the guest settings out of a panel answer and derives a new account state from an existing
 * one. Deriving starts from a full copy, so a field without a replacement keeps its old value and
 * the source state is left as it was.
 */
#include "app/panel/panel_state.h"

#include <nlohmann/json.hpp>

#include "app/panel/json_readers.h"

namespace nerovik::panel {

GuestConfig GuestConfig::fromJson(const Json& json) {
  GuestConfig config;
  config.isEmailVerify = jsonBool(member(json, "is_email_verify"));
  config.isInviteForce = jsonBool(member(json, "is_invite_force"));
  config.isRecaptcha = jsonBool(member(json, "is_recaptcha"));
  config.recaptchaSiteKey = jsonText(member(json, "recaptcha_site_key"));
  config.emailWhitelistSuffix = jsonTextList(member(json, "email_whitelist_suffix"));
  config.appDescription = jsonText(member(json, "app_description"));
  config.appUrl = jsonText(member(json, "app_url"));
  config.logo = jsonText(member(json, "logo"));
  config.tosUrl = jsonText(member(json, "tos_url"));
  return config;
}

PanelState PanelState::copyWith(const Changes& changes) const {
  PanelState next = *this;
  if (changes.status) next.status = *changes.status;
  // The target is itself optional, so the optional is assigned whole; fields that always hold a
  // value are assigned from the dereferenced change.
  if (changes.user) next.user = changes.user;
  if (changes.subscription) next.subscription = changes.subscription;
  if (changes.guestConfig) next.guestConfig = *changes.guestConfig;
  if (changes.loading) next.loading = *changes.loading;
  // Clearing wins when a change both clears and sets the error text.
  if (changes.clearError) {
    next.errorText.reset();
  } else if (changes.errorText) {
    next.errorText = changes.errorText;
  }
  if (changes.reminders) next.reminders = *changes.reminders;
  return next;
}

}  // namespace nerovik::panel
