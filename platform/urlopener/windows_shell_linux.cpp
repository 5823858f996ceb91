#include "platform/urlopener/windows_shell.h"

namespace nerovik::platform::urlopener {

std::unique_ptr<WindowsShell> NewWindowsShell() {
  return nullptr;  // the desktop's URL handler already runs with the user's rights
}

}  // namespace nerovik::platform::urlopener
