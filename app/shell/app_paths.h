#pragma once

#include <QString>

namespace nerovik::shell {

// The application's home directory: the platform's application-data folder, created on first use.
// Settings, the lock file and the logs live here.
QString HomeDir();

}  // namespace nerovik::shell
