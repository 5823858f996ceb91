#pragma once

#include <QString>

namespace nerovik::shell {

// The application's version as the build states it (the project version, e.g. "0.1.0"): the
// footer, the About dialog, the User-Agent and the support chat show this one.
QString appVersion();
// The operating system the build is for, as the footer names it ("Linux", "Windows").
QString platformName();

}  // namespace nerovik::shell
