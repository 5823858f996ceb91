#pragma once
// The Windows shell functions the app uses to open a web page while it runs as administrator:
// a browser started directly would run elevated too, so the page goes through explorer.exe,
// which starts the user's browser with the user's own rights. None on other systems.
#include <memory>
#include <string_view>

#include "platform/urlopener/url_opener.h"

namespace nerovik::platform::urlopener {

class WindowsShell {
 public:
  virtual ~WindowsShell() = default;
  // True when the process runs with administrator rights; false on any error.
  virtual bool IsUserAnAdmin() = 0;
  // Starts explorer.exe with the percent-encoded URL (PercentEncodedForShell) as its one quoted
  // argument. A URL that IsOpenableWebUrl refuses (a quote would end the argument and let the
  // rest inject others) is not handed over: not opened, result code 0.
  virtual OpenResult OpenWithExplorer(std::string_view url) = 0;
};

// The system's shell functions: on Windows only, none elsewhere.
std::unique_ptr<WindowsShell> NewWindowsShell();

}  // namespace nerovik::platform::urlopener
