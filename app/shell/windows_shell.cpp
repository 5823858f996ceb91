#include "app/shell/windows_shell.h"

#include <QUrl>

#include "app/shell/app_log.h"

namespace nerovik::shell {

platform::urlopener::WindowsShell* systemWindowsShell() {
  static const auto shell = platform::urlopener::NewWindowsShell();
  return shell.get();
}

bool openWithExplorer(const QString& url) {
  platform::urlopener::WindowsShell* shell = systemWindowsShell();
  return shell && openWithExplorer(url, *shell);
}

bool openWithExplorer(const QString& url, platform::urlopener::WindowsShell& shell) {
  const QByteArray utf8 = url.toUtf8();
  const auto result = shell.OpenWithExplorer(std::string_view(utf8.constData(), utf8.size()));
  // Queries carry tokens often enough (payment links, sign-in links) to stay out of the log.
  const QString shown = QUrl(url).adjusted(QUrl::RemoveQuery | QUrl::RemoveFragment).toString();
  AppLog::log("windows explorer open: " + shown +
              " resultCode:" + QString::number(result.resultCode));
  return result.opened;
}

}  // namespace nerovik::shell
