#pragma once

#include <QString>

#include "platform/urlopener/windows_shell.h"

namespace nerovik::shell {

// Opens a web page through explorer.exe, which starts the user's browser with the user's own
// rights even when the app runs elevated, and logs the shell's answer (the URL without its
// query and fragment). False where there is no Windows shell and for URLs other than plain
// http(s) ones.
bool openWithExplorer(const QString& url);
bool openWithExplorer(const QString& url, platform::urlopener::WindowsShell& shell);

// The process's Windows shell functions; null off Windows.
platform::urlopener::WindowsShell* systemWindowsShell();

}  // namespace nerovik::shell
