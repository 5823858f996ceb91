#pragma once
// The invite panel's data: the user's code and commission figures, the commission settings and
// the invite domain, as the panel's three endpoints send them.
#include <QString>
#include <cstdint>
#include <optional>

#include "app/panel/json_readers.h"

namespace nerovik::account {

struct InviteInfo {
  QString code;
  std::int64_t registered = 0;
  std::int64_t commissionTotalCents = 0;
  std::int64_t commissionPendingCents = 0;
  std::int64_t commissionAvailableCents = 0;
  // Percent; none unless above 0.
  std::optional<double> rate;

  // From "codes" (the first code) and "stat" (a list or an object).
  static InviteInfo fromJson(const panel::Json& json);
  bool operator==(const InviteInfo&) const = default;
};

struct CommConfig {
  // Commission goes straight into the balance.
  bool withdrawClose = false;
  QString currencySymbol = QStringLiteral("¥");
  bool distributionEnabled = false;
  std::optional<double> distributionL1;

  static CommConfig fromJson(const panel::Json& json);
  bool operator==(const CommConfig&) const = default;
};

struct InviteData {
  InviteInfo info;
  CommConfig config;
  std::optional<QString> domainLink;
  bool operator==(const InviteData&) const = default;
};

// "https://<domain>/register" of the first active domain that looks like a host name.
std::optional<QString> inviteDomainLink(const panel::Json& json);
// The rate, scaled by the first-level share when distribution is on.
std::optional<double> effectiveCommissionRate(const InviteData& data);
// How commission works, with the rate when there is one.
QString inviteDescription(const InviteData& data);
// The link "Copy invite link" copies: the domain link, else the site's registration with the
// code; none without either (the button is disabled).
std::optional<QString> inviteLink(const InviteData& data, const QString& siteUrl);
// "Move to balance" is offered from one cent on.
bool canMoveToBalance(const InviteInfo& info);

}  // namespace nerovik::account
