/*
 * Asks Windows whether the process is elevated and hands checked, encoded URLs to explorer.exe.
 */
#include <windows.h>
// after windows.h, which they need
#include <shellapi.h>
#include <shlobj.h>

#include <string>

#include "platform/urlopener/shell_open_windows.h"
#include "platform/urlopener/windows_shell.h"

namespace nerovik::platform::urlopener {
namespace {

class SystemWindowsShell final : public WindowsShell {
 public:
  // The leading :: picks the shell32 function; without it the method would call itself.
  bool IsUserAnAdmin() override { return ::IsUserAnAdmin() != FALSE; }

  OpenResult OpenWithExplorer(std::string_view url) override {
    if (!IsOpenableWebUrl(url)) return {};
    // The encoded URL holds no quote or blank, so the two quotes added here enclose exactly one
    // argument.
    const std::wstring argument = L"\"" + WidenAscii(PercentEncodedForShell(url)) + L"\"";
    return ShellOpen(L"explorer.exe", argument.c_str());
  }
};

}  // namespace

std::unique_ptr<WindowsShell> NewWindowsShell() {
  return std::make_unique<SystemWindowsShell>();
}

}  // namespace nerovik::platform::urlopener
