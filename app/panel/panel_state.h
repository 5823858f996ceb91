#pragma once

#include <QString>
#include <QStringList>
#include <nlohmann/json_fwd.hpp>
#include <optional>

#include "app/panel/panel_records.h"
#include "app/records/enums.h"

namespace nerovik::panel {

// The panel's public registration settings.
struct GuestConfig {
  bool isEmailVerify = false;
  bool isInviteForce = false;
  bool isRecaptcha = false;
  QString recaptchaSiteKey;
  QStringList emailWhitelistSuffix;
  QString appDescription;
  QString appUrl;
  QString logo;
  QString tosUrl;

  // The answer of "/api/v1/guest/comm/config"; a suffix list of another kind counts as empty.
  static GuestConfig fromJson(const nlohmann::ordered_json& json);
  bool operator==(const GuestConfig&) const = default;
};

// What the app knows about the signed-in account. Immutable: every change is a new value.
struct PanelState {
  records::AuthStatus status = records::AuthStatus::unknown;
  std::optional<PanelUser> user;
  std::optional<UserSubscription> subscription;
  GuestConfig guestConfig;
  bool loading = false;
  std::optional<QString> errorText;
  UserReminders reminders;

  // Replacements for the given fields; clearError empties the error text. User and subscription
  // cannot be set back to none this way (a signed-out state is built anew).
  struct Changes {
    std::optional<records::AuthStatus> status{};
    std::optional<PanelUser> user{};
    std::optional<UserSubscription> subscription{};
    std::optional<GuestConfig> guestConfig{};
    std::optional<bool> loading{};
    std::optional<QString> errorText{};
    std::optional<UserReminders> reminders{};
    bool clearError = false;
  };
  PanelState copyWith(const Changes& changes) const;

  bool operator==(const PanelState&) const = default;
};

}  // namespace nerovik::panel
