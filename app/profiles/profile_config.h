#pragma once

#include <qcoro/qcorotask.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "app/profiles/profile_content.h"

namespace nerovik::profiles {

// The configuration of profile `id` among `profiles` as plain maps and lists, read with the
// core's YAML reader on the "profile-yaml" worker (a subscription can be megabytes). An unknown
// id gives an empty map; an unreadable file is downloaded again through `redownload`.
QCoro::Task<nlohmann::ordered_json> loadProfileConfig(ProfileContent& content,
                                                      std::vector<records::Profile> profiles,
                                                      std::string id, Redownload redownload);

}  // namespace nerovik::profiles
