#include <windows.h>

#include <string>

#include "platform/instance/running_instance.h"
#include "platform/wintext/wide_text_windows.h"

namespace platform::instance {
namespace {

class WindowLookup final : public RunningInstance {
 public:
  WindowLookup(std::wstring windowClass, std::wstring title)
      : class_(std::move(windowClass)), title_(std::move(title)) {}

  // FindWindow also finds hidden windows, so a copy started silently is found too.
  bool ActivateExisting() override {
    HWND window = FindWindowW(class_.c_str(), title_.c_str());
    if (window == nullptr) return false;
    WINDOWPLACEMENT placement{};
    placement.length = sizeof(placement);
    GetWindowPlacement(window, &placement);
    if (placement.showCmd == SW_SHOWMINIMIZED) {
      ShowWindow(window, SW_RESTORE);
    } else if (placement.showCmd == SW_SHOWMAXIMIZED) {
      ShowWindow(window, SW_SHOWMAXIMIZED);
    } else {
      ShowWindow(window, SW_SHOWNORMAL);
    }
    if (!IsWindowVisible(window)) ShowWindow(window, SW_SHOW);
    SetWindowPos(window, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_SHOWWINDOW);
    SetForegroundWindow(window);
    return true;
  }

  // The window's class and title are what later starts look for; nothing to listen on.
  void Announce(std::function<void()>) override {}

 private:
  std::wstring class_;
  std::wstring title_;
};

}  // namespace

std::unique_ptr<RunningInstance> MakeRunningInstance(const std::string& windowClass,
                                                     const std::string& title) {
  return std::make_unique<WindowLookup>(wintext::WidenUtf8(windowClass), wintext::WidenUtf8(title));
}

}  // namespace platform::instance
