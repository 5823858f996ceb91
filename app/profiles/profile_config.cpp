/*
 * Finds a profile by id, gets its text through ProfileContent, which may download it again, and
 * parses that text on a worker. The list and the id are taken by value, so they stay valid in the
 * coroutine across its suspensions.
 */
#include "app/profiles/profile_config.h"

#include <algorithm>

#include "app/runtime/worker.h"
#include "app/storage/profile_yaml.h"

namespace nerovik::profiles {

QCoro::Task<nlohmann::ordered_json> loadProfileConfig(ProfileContent& content,
                                                      std::vector<records::Profile> profiles,
                                                      std::string id, Redownload redownload) {
  const auto found = std::find_if(profiles.begin(), profiles.end(),
                                  [&id](const records::Profile& p) { return p.id == id; });
  // This return comes before `redownload` is touched, so an unknown id starts no read and no
  // download.
  if (found == profiles.end()) co_return nlohmann::ordered_json::object();
  auto reading = content.readTextOrRedownload(*found, std::move(redownload));
  const std::string text = (co_await std::move(reading)).toStdString();
  // The worker gets its own copy of the text. A YAML error thrown there reaches the caller through
  // the await below.
  auto parsing = runtime::runOnWorker(QStringLiteral("profile-yaml"),
                                      [text] { return storage::profileYamlToMap(text); });
  co_return co_await std::move(parsing);
}

}  // namespace nerovik::profiles
