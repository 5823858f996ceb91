#include "app/panel/dev_panel.h"

#include <QUrl>

namespace nerovik::panel {

std::optional<BuildSettings> devPanelSettings(const BuildSettings& build,
                                              const QProcessEnvironment& environment) {
  const QString bootstrap =
      environment.value(QStringLiteral("NEROVIK_DEV_BOOTSTRAP_URL")).trimmed();
  if (bootstrap.isEmpty()) return std::nullopt;
  BuildSettings settings = build;
  settings.remoteConfigUrls = {bootstrap};
  settings.fallbackApiBases = {
      QUrl(bootstrap)
          .adjusted(QUrl::RemovePath | QUrl::RemoveQuery | QUrl::RemoveFragment)
          .toString()};
  settings.configPublicKey =
      environment.value(QStringLiteral("NEROVIK_DEV_BOOTSTRAP_KEY")).trimmed();
  settings.signingSecret = environment.value(QStringLiteral("NEROVIK_DEV_SIGNING_SECRET"));
  return settings;
}

QStringList devPayGateways(const QProcessEnvironment& environment) {
  return splitListText(environment.value(QStringLiteral("NEROVIK_DEV_PAY_GATEWAY")));
}

}  // namespace nerovik::panel
