#pragma once

#include <QString>
#include <optional>

#include "app/records/profile.h"

namespace nerovik::storage {

// Where a profile's subscription text lies: "<id>.yaml" in the profiles directory (which the
// state layer resolves in the home directory and passes in).
QString profilePath(const QString& profilesDir, const records::Profile& profile);

// The profile's file, created empty (with its directory) when it is missing.
// Throws std::runtime_error when it cannot be created.
QString profileFile(const QString& profilesDir, const records::Profile& profile);
bool profileFileExists(const QString& profilesDir, const records::Profile& profile);
// Microseconds since the epoch of the file's last change; none when there is no file.
std::optional<qint64> profileFileModifiedTime(const QString& profilesDir,
                                              const records::Profile& profile);

}  // namespace nerovik::storage
