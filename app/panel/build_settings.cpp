#include "app/panel/build_settings.h"

#include <QRegularExpression>
#include <optional>

#include "app/shell/payload_key.h"

namespace nerovik::panel {
namespace {

const BuildSettings* overridden = nullptr;

BuildSettings fromBuild() {
  BuildSettings settings;
  settings.configPublicKey = QStringLiteral(NV_CONFIG_PUBKEY);
  settings.signingSecret = shell::combineKeyPieces(QStringLiteral(NV_SIGNING_SECRET_SHARE_A),
                                                   QStringLiteral(NV_SIGNING_SECRET_SHARE_B));
  settings.xClient = shell::combineKeyPieces(QStringLiteral(NV_X_CLIENT_SHARE_A),
                                             QStringLiteral(NV_X_CLIENT_SHARE_B))
                         .trimmed();
  settings.chatWebsiteToken = QStringLiteral(NV_CHAT_WEBSITE_TOKEN);
  for (const QString& url : QStringLiteral(NV_REMOTE_CONFIG_URLS).split(QLatin1Char(','))) {
    if (!url.trimmed().isEmpty()) settings.remoteConfigUrls.append(url.trimmed());
  }
  settings.fallbackApiBases = splitListText(QStringLiteral(NV_FALLBACK_API_BASE));
  settings.defaultRoutePaths = splitListText(QStringLiteral(NV_DEFAULT_ROUTE_PATHS));
  return settings;
}

}  // namespace

const BuildSettings& buildSettings() {
  if (overridden) return *overridden;
  static const BuildSettings settings = fromBuild();
  return settings;
}

void overrideBuildSettings(const BuildSettings* settings) {
  overridden = settings;
}

QStringList splitListText(const QString& text) {
  static const QRegularExpression separators(QStringLiteral("[,\\r\\n]"));
  QStringList entries;
  for (const QString& entry : text.split(separators)) {
    if (!entry.trimmed().isEmpty()) entries.append(entry.trimmed());
  }
  return entries;
}

}  // namespace nerovik::panel
