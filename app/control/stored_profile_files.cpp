#include "app/control/stored_profile_files.h"

#include <QFileInfo>
#include <nlohmann/json.hpp>

#include "app/profiles/downloaded_profile.h"
#include "app/runtime/worker.h"
#include "app/state/app_providers.h"
#include "app/storage/profile_yaml.h"

namespace nerovik::control {
namespace {

struct ReadYaml {
  std::shared_ptr<const std::string> text;
  records::Json operator()() const { return storage::profileYamlToMap(*text); }
};

}  // namespace

bool StoredProfileFiles::exists(const records::Profile& profile) {
  return QFileInfo::exists(content_.filePath(profile));
}

std::optional<qint64> StoredProfileFiles::modifiedTime(const records::Profile& profile) {
  const QFileInfo file(content_.filePath(profile));
  if (!file.exists()) return std::nullopt;
  return file.lastModified().toMSecsSinceEpoch() * 1000;
}

QCoro::Task<records::Json> StoredProfileFiles::loadConfig(records::Profile profile) {
  auto redownload =
      std::make_shared<std::function<QCoro::Task<records::Profile>(records::Profile)>>(
          [this](records::Profile stale) { return downloadAndPut(std::move(stale)); });
  auto reading = content_.readTextOrRedownload(std::move(profile), std::move(redownload));
  const QString text = co_await std::move(reading);
  auto parsing =
      runtime::runOnWorker(QStringLiteral("profile-yaml"),
                           ReadYaml{std::make_shared<const std::string>(text.toStdString())});
  co_return co_await std::move(parsing);
}

QCoro::Task<> StoredProfileFiles::redownload(records::Profile profile) {
  auto downloading = downloadAndPut(std::move(profile));
  co_await std::move(downloading);
}

QCoro::Task<records::Profile> StoredProfileFiles::downloadAndPut(records::Profile profile) {
  auto downloading = (*download_)(std::move(profile));
  records::Profile downloaded = co_await std::move(downloading);
  // The list as it is now: `profile` is a copy from before the download, and what changed on
  // the profile meanwhile stays.
  records::Profile updated =
      profiles::ontoCurrentProfile(providers_.profiles.value(), std::move(downloaded));
  providers_.putProfile(updated);
  co_return updated;
}

QString StoredProfileFiles::providersDir(const std::string& profileId) {
  return content_.providersDir(profileId);
}

QCoro::Task<> StoredProfileFiles::clearFiles(std::string profileId) {
  return content_.clear(std::move(profileId));
}

}  // namespace nerovik::control
