#include "app/shell/external_url.h"

#include <stdexcept>

#include "app/shell/error_actions.h"
#include "app/shell/windows_shell.h"
#include "platform/urlopener/url_opener.h"

namespace nerovik::shell {

BrowserLaunch systemBrowserLaunch() {
  static const auto launcher = platform::urlopener::NewSystemUrlOpener();
  return {systemWindowsShell(), launcher.get()};
}

bool openExternalUrl(const QUrl& url) {
  return openExternalUrl(url, systemBrowserLaunch());
}

bool openExternalUrl(const QUrl& url, const BrowserLaunch& launch) {
  const QString scheme = url.scheme().toLower();
  const bool web = scheme == QLatin1String("http") || scheme == QLatin1String("https");
  if (launch.windowsShell && web && launch.windowsShell->IsUserAnAdmin() &&
      openWithExplorer(QString::fromLatin1(url.toEncoded()), *launch.windowsShell))
    return true;
  try {
    return launchInBrowser(url, launch);
  } catch (const std::exception&) {
    return false;
  }
}

bool launchInBrowser(const QUrl& url, const BrowserLaunch& launch) {
  if (!launch.launcher) throw std::runtime_error("no URL launcher");
  const QByteArray encoded = url.toEncoded();
  return launch.launcher->Open(std::string_view(encoded.constData(), encoded.size())).opened;
}

bool openUrlText(const QString& text) {
  return openUrlText(text, systemBrowserLaunch());
}

bool openUrlText(const QString& text, const BrowserLaunch& launch) {
  const QUrl url(text.trimmed());
  if (!isHttpUrlWithHost(url.isValid() ? std::optional<QUrl>(url) : std::nullopt)) return false;
  return openExternalUrl(url, launch);
}

}  // namespace nerovik::shell
