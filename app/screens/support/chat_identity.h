#pragma once

#include <QString>
#include <nlohmann/json.hpp>
#include <string>

namespace nerovik::panel {
struct PanelState;
}

namespace nerovik::support {

// The signed-in user as the chat service is told about him.
struct ChatIdentity {
  QString identifier;
  QString email;
  QString name;
  // "plan", "expires", "balance", "app_version", "platform", each only when known.
  nlohmann::ordered_json customAttributes = nlohmann::ordered_json::object();

  // {"i", "e", "n", "a"}: what was last sent, to send it again only after a change.
  std::string fingerprint() const;
};

// The text before the first "@" when that stands at index 1 or later; else the whole address.
QString emailLocalPart(const QString& email);

// The identity of the panel's sign-in state; `english` picks the text of an endless plan.
ChatIdentity chatIdentity(const panel::PanelState& state, const QString& appVersion, bool english);

}  // namespace nerovik::support
