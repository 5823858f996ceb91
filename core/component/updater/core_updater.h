#pragma once
// The core's self-upgrade: reads the latest version of a release channel, downloads this
// platform's package and its Ed25519 signature, and puts the new executable in place of the
// running one, keeping the running one in "oskel-backup" beside it. Any failure after the
// backup puts the backup back, so a working executable is always at the path.
#include <string>

#include "common/errors/errors.h"

namespace tarsel::component::updater {

// Set by the helper service in the environment of a core it starts. The helper starts only a
// core whose digest it knows, so such a core is upgraded with the application, never by itself.
inline constexpr const char* kUnderHelperVariable = "NEROVIK_CORE_UNDER_HELPER";

// "tarsel-<os>-<arch>-<level>", from the build.
std::string PackageBaseName();
// Where the executable at `exe_path` is kept while a new one replaces it.
std::string BackupPathFor(const std::string& exe_path);

// Runs one upgrade at a time; concurrent calls wait for each other. Restarting is the
// caller's.
Error UpdateCore(const std::string& exe_path, const std::string& channel, bool force);

}  // namespace tarsel::component::updater
