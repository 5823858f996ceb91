#pragma once

#include <QString>
#include <QStringList>

namespace nerovik::panel {

// What the build gives the panel code. None of these has a committed value except the chat
// token and the bootstrap URL; the secrets are combined at run time and never logged.
struct BuildSettings {
  // The bootstrap verification key as given (base64 text); empty: nothing verifies.
  QString configPublicKey;
  // The request-signing secret, combined from its two shares; empty: signing is inactive.
  QString signingSecret;
  // The X-Client value, combined from its two shares and trimmed; empty: the header is left out.
  QString xClient;
  QString chatWebsiteToken;
  // Entries of the bootstrap URL list, trimmed, empty ones dropped.
  QStringList remoteConfigUrls;
  // The built-in API bases tried after those of the bootstrap configuration.
  QStringList fallbackApiBases;
  // Entries of the built-in signed route paths (commas or line breaks), trimmed, empty dropped.
  QStringList defaultRoutePaths;
};

// The settings of this build, combined once on first use.
const BuildSettings& buildSettings();

// Tests bring their own key, secret and URLs; none restores the build's own.
void overrideBuildSettings(const BuildSettings* settings);

// Splits `text` at commas and line breaks; entries trimmed, empty ones dropped.
QStringList splitListText(const QString& text);

}  // namespace nerovik::panel
