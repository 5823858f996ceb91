#pragma once

#include <QString>

#include "platform/urlopener/url_opener.h"

namespace nerovik::shell {

// Opens a web page through the desktop shell (explorer.exe on Windows, which opens it in the
// user's browser even when the app runs elevated) and logs the shell's answer. True when the
// page was opened; URLs other than plain http(s) ones are refused.
bool openWithExplorer(const QString& url);
bool openWithExplorer(const QString& url, platform::urlopener::UrlOpener& opener);

}  // namespace nerovik::shell
