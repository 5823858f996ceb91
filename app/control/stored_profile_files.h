#pragma once

#include "app/control/profile_files.h"
#include "app/profiles/profile_content.h"
#include "app/state/state_fwd.h"

namespace nerovik::control {

// The profiles' sealed files as the controller reads them: a damaged or missing file is
// downloaded again (and the refreshed record put into the list), and the YAML is read into a
// map on a worker, since a large subscription takes long enough to stall the window.
class StoredProfileFiles final : public ProfileFiles {
 public:
  // `download` brings a profile's subscription in and writes its file
  // (SubscriptionDownloader::updateProfileFromUrl).
  StoredProfileFiles(profiles::ProfileContent& content, profiles::Redownload download,
                     state::AppProviders& providers)
      : content_(content), download_(std::move(download)), providers_(providers) {}

  bool exists(const records::Profile& profile) override;
  std::optional<qint64> modifiedTime(const records::Profile& profile) override;
  QCoro::Task<records::Json> loadConfig(records::Profile profile) override;
  QCoro::Task<> redownload(records::Profile profile) override;
  QString providersDir(const std::string& profileId) override;
  QCoro::Task<> clearFiles(std::string profileId) override;

 private:
  QCoro::Task<records::Profile> downloadAndPut(records::Profile profile);

  profiles::ProfileContent& content_;
  profiles::Redownload download_;
  state::AppProviders& providers_;
};

}  // namespace nerovik::control
