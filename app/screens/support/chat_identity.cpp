/*
 * Turns the panel's sign-in state into the identity for the chat service, and that identity into a
 * string that can be compared.
 */
#include "app/screens/support/chat_identity.h"

#include "app/panel/panel_state.h"

namespace nerovik::support {

std::string ChatIdentity::fingerprint() const {
  // The ordered JSON keeps insertion order, so the order in which attributes were added counts in
  // the comparison. chatIdentity() adds them in a fixed order.
  const nlohmann::ordered_json json = {{"i", identifier.toStdString()},
                                       {"e", email.toStdString()},
                                       {"n", name.toStdString()},
                                       {"a", customAttributes}};
  return json.dump();
}

QString emailLocalPart(const QString& email) {
  const qsizetype at = email.indexOf(QLatin1Char('@'));
  return at >= 1 ? email.left(at) : email;
}

ChatIdentity chatIdentity(const panel::PanelState& state, const QString& appVersion, bool english) {
  ChatIdentity identity;
  const bool signedIn = state.status == records::AuthStatus::loggedIn;
  if (signedIn && state.user) {
    identity.identifier = state.user->email;
    identity.email = state.user->email;
    identity.name = emailLocalPart(state.user->email);
  }
  auto& attributes = identity.customAttributes;
  if (signedIn && state.subscription) {
    if (!state.subscription->planName.isEmpty())
      attributes["plan"] = state.subscription->planName.toStdString();
    // Written whenever a subscription is present; no expiry date means an endless plan. The date
    // is the local one, so 23:00 UTC counts as the next day at UTC+8.
    attributes["expires"] = state.subscription->expiredAt
                                ? state.subscription->expiredAt->toLocalTime()
                                      .toString(QStringLiteral("yyyy-MM-dd"))
                                      .toStdString()
                                : std::string(english ? "Valid indefinitely" : "长期有效");
  }
  // Two fixed decimals: a balance of 12.5 is sent as "12.50".
  if (signedIn && state.user)
    attributes["balance"] = QString::number(state.user->balance, 'f', 2).toStdString();
  if (!appVersion.isEmpty()) attributes["app_version"] = appVersion.toStdString();
  // Set for guests too, so the attributes are never empty.
  attributes["platform"] = "windows";
  return identity;
}

}  // namespace nerovik::support
