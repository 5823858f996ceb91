#pragma once

#include <optional>
#include <string>
#include <vector>

#include "app/records/profile.h"

namespace nerovik::records {

// "Home" -> "Home(1)", "Home(1)" -> "Home(2)", "Home(99)" -> "Home(100)": the copy number at the
// end goes up by one, or "(1)" is appended when there is none.
std::string nextCopyLabel(const std::string& text);

// The label a profile with `id` gets in `profiles`: `label` itself when no other profile (another
// id) uses it, else the next free copy label. A profile without a label keeps none unless its id
// is another profile's label.
std::optional<std::string> uniqueProfileLabel(const std::vector<Profile>& profiles,
                                              const std::optional<std::string>& label,
                                              const std::string& id);

// `profiles` with `profile` put in: it replaces the one with the same id in place, else it is
// appended; its label is made unique first and it is not updating.
std::vector<Profile> withProfilePut(const std::vector<Profile>& profiles, Profile profile);

}  // namespace nerovik::records
