#include "app/shell/windows_shell.h"

#include "app/shell/app_log.h"

namespace nerovik::shell {

bool openWithExplorer(const QString& url) {
  static const auto opener = platform::urlopener::NewSystemUrlOpener();
  return openWithExplorer(url, *opener);
}

bool openWithExplorer(const QString& url, platform::urlopener::UrlOpener& opener) {
  const QByteArray utf8 = url.toUtf8();
  const auto result = opener.Open(std::string_view(utf8.constData(), utf8.size()));
  AppLog::log("windows explorer open: " + url +
              " resultCode:" + QString::number(result.resultCode));
  return result.opened;
}

}  // namespace nerovik::shell
