#pragma once

#include <qcoro/qcorotask.h>
#include <QString>
#include <optional>
#include <string>

#include "app/records/profile.h"
#include "app/records/record.h"

namespace nerovik::control {

// A profile's files as the app controller needs them. The profiles code (vault, download,
// YAML reading on the "profile-yaml" worker) implements it.
class ProfileFiles {
 public:
  virtual ~ProfileFiles() = default;
  virtual bool exists(const records::Profile& profile) = 0;
  // Microseconds since the epoch of the file's last change; none when there is no file.
  virtual std::optional<qint64> modifiedTime(const records::Profile& profile) = 0;
  // The profile's configuration as a map (downloaded again when unreadable); fails when it
  // cannot be read or parsed.
  virtual QCoro::Task<records::Json> loadConfig(records::Profile profile) = 0;
  // Downloads the profile's subscription again (its file is missing).
  virtual QCoro::Task<> redownload(records::Profile profile) = 0;
  // "<home>/profiles/providers/<id>".
  virtual QString providersDir(const std::string& profileId) = 0;
  // Deletes the profile's file and providers directory; failures are logged, not passed on.
  virtual QCoro::Task<> clearFiles(std::string profileId) = 0;
};

}  // namespace nerovik::control
