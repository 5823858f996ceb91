/*
 * Opens accepted URLs through Qt's desktop services, checking the text first and then Qt's strict
 * parse.
 */
#include <QDesktopServices>
#include <QString>
#include <QUrl>

#include "platform/urlopener/url_opener.h"

namespace nerovik::platform::urlopener {
namespace {

class DesktopUrlOpener final : public UrlOpener {
 public:
  OpenResult Open(std::string_view url) override {
    if (!IsOpenableWebUrl(url)) return {};
    // StrictMode makes malformed text invalid instead of letting Qt repair it, so a bad URL ends
    // as not opened, code 0.
    const QUrl parsed(QString::fromUtf8(url.data(), static_cast<qsizetype>(url.size())),
                      QUrl::StrictMode);
    if (!parsed.isValid()) return {};
    const bool opened = QDesktopServices::openUrl(parsed);
    return {opened, opened ? 1 : 0};
  }
};

}  // namespace

std::unique_ptr<UrlOpener> NewSystemUrlOpener() {
  return std::make_unique<DesktopUrlOpener>();
}

}  // namespace nerovik::platform::urlopener
