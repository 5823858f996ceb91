/*
 * Reads the Windows download address and digest out of the remote config, decides whether the app
 * may fetch the installer itself, and splits the changelog into lines. installerAddress() builds
 * on the other two lookups, so its address and digest follow the same precedence that callers see.
 */
#include "app/update/update_addresses.h"

#include <QRegularExpression>

#include "app/shell/ui_language.h"
#include "app/state/panel_site_url.h"

namespace nerovik::update {

namespace {

QString windowsEntry(const panel::TextMap& map) {
  auto found = map.find(QStringLiteral("windows"));
  return found == map.end() ? QString() : found->second;
}

}  // namespace

QString windowsDownloadAddress(const panel::RemoteConfig& config) {
  const QString perPlatform = windowsEntry(config.version.downloadUrls);
  if (!perPlatform.isEmpty()) return perPlatform;
  if (!config.version.downloadUrl.isEmpty()) return config.version.downloadUrl;
  if (!config.siteUrl.isEmpty()) return config.siteUrl;
  return QString::fromUtf16(state::kDefaultSiteUrl);
}

// Digests are trimmed and lowered because the installer check compares them with lower-case hex
// exactly.
QString expectedInstallerDigest(const panel::RemoteConfig& config) {
  const QString perPlatform = windowsEntry(config.version.sha256s).trimmed();
  if (!perPlatform.isEmpty()) return perPlatform.toLower();
  // Per-platform address without its own digest: the general one may belong to another file, so
  // none is reported and installerAddress() refuses.
  if (!windowsEntry(config.version.downloadUrls).isEmpty()) return QString();
  return config.version.sha256.trimmed().toLower();
}

std::optional<QUrl> installerAddress(const panel::RemoteConfig& config) {
  if (expectedInstallerDigest(config).isEmpty()) return std::nullopt;
  const QUrl url(windowsDownloadAddress(config), QUrl::StrictMode);
  if (!url.isValid()) return std::nullopt;
  const QString scheme = url.scheme().toLower();
  if (scheme != QStringLiteral("https") && scheme != QStringLiteral("http")) return std::nullopt;
  // Only the path is tested, so "setup.exe?v=2" passes and "get?file=setup.exe" does not.
  if (!url.path().toLower().endsWith(QStringLiteral(".exe"))) return std::nullopt;
  return url;
}

QStringList changelogLines(const QString& changelog) {
  // Takes one marker with the blanks around it: "  2. Fewer crashes" becomes "Fewer crashes",
  // while "* - twice" keeps its dash.
  static const QRegularExpression bullet(QStringLiteral(R"(^\s*(?:[-*+•·]|\d+[.、)])\s*)"));
  QStringList lines;
  const QString text = changelog.trimmed();
  if (!text.isEmpty()) {
    for (QString line : text.split(QLatin1Char('\n'))) {
      line.replace(bullet, QString());  // anchored: at most the first match
      line = line.trimmed();
      if (!line.isEmpty()) lines << line;
    }
  }
  // Also reached when the text held nothing but bullets, so callers get at least one line.
  if (lines.isEmpty()) {
    lines << shell::pickText(QStringLiteral("性能与稳定性改进。"),
                             QStringLiteral("Performance and stability improvements."));
  }
  return lines;
}

}  // namespace nerovik::update
