#include <windows.h>
// after windows.h, which it needs
#include <shellapi.h>

#include <string>

#include "platform/urlopener/url_opener.h"

namespace nerovik::platform::urlopener {
namespace {

// The URL is percent-encoded ASCII by now, so a plain widening is exact.
std::wstring WidenAscii(const std::string& ascii) {
  return std::wstring(ascii.begin(), ascii.end());
}

// The shell's "open" of the URL: the user's default browser, with this process's rights (see
// WindowsShell for the elevated case).
class ShellUrlOpener final : public UrlOpener {
 public:
  OpenResult Open(std::string_view url) override {
    if (!IsOpenableWebUrl(url)) return {};
    const std::wstring target = WidenAscii(PercentEncodedForShell(url));
    const auto result = reinterpret_cast<std::intptr_t>(
        ShellExecuteW(nullptr, L"open", target.c_str(), nullptr, nullptr, SW_SHOWNORMAL));
    return {ShellExecuteSucceeded(result), static_cast<std::int64_t>(result)};
  }
};

}  // namespace

std::unique_ptr<UrlOpener> NewSystemUrlOpener() {
  return std::make_unique<ShellUrlOpener>();
}

}  // namespace nerovik::platform::urlopener
