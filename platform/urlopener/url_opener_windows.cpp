#include <windows.h>
// after windows.h, which it needs
#include <shellapi.h>

#include <string>

#include "platform/urlopener/shell_open_windows.h"
#include "platform/urlopener/url_opener.h"

namespace nerovik::platform::urlopener {
namespace {

// The shell's "open" of the URL: the user's default browser, with this process's rights (see
// WindowsShell for the elevated case).
class ShellUrlOpener final : public UrlOpener {
 public:
  OpenResult Open(std::string_view url) override {
    if (!IsOpenableWebUrl(url)) return {};
    const std::wstring target = WidenAscii(PercentEncodedForShell(url));
    return ShellOpen(target.c_str(), nullptr);
  }
};

}  // namespace

std::unique_ptr<UrlOpener> NewSystemUrlOpener() {
  return std::make_unique<ShellUrlOpener>();
}

}  // namespace nerovik::platform::urlopener
