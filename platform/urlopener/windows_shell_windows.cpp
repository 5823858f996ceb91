#include <windows.h>
// after windows.h, which they need
#include <shellapi.h>
#include <shlobj.h>

#include <string>

#include "platform/urlopener/windows_shell.h"

namespace nerovik::platform::urlopener {
namespace {

// The argument is percent-encoded ASCII by now, so a plain widening is exact.
std::wstring WidenAscii(const std::string& ascii) {
  return std::wstring(ascii.begin(), ascii.end());
}

class SystemWindowsShell final : public WindowsShell {
 public:
  bool IsUserAnAdmin() override { return ::IsUserAnAdmin() != FALSE; }

  OpenResult OpenWithExplorer(std::string_view url) override {
    if (!IsOpenableWebUrl(url)) return {};
    const std::wstring argument = L"\"" + WidenAscii(PercentEncodedForShell(url)) + L"\"";
    const auto result = reinterpret_cast<std::intptr_t>(
        ShellExecuteW(nullptr, L"open", L"explorer.exe", argument.c_str(), nullptr, SW_SHOWNORMAL));
    return {ShellExecuteSucceeded(result), static_cast<std::int64_t>(result)};
  }
};

}  // namespace

std::unique_ptr<WindowsShell> NewWindowsShell() {
  return std::make_unique<SystemWindowsShell>();
}

}  // namespace nerovik::platform::urlopener
