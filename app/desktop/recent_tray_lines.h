#pragma once

#include <optional>
#include <string>
#include <vector>

namespace nerovik::storage {
class PreferencesFile;
}

namespace nerovik::desktop {

// The lines the user chose lately, newest first, at most five, no repeats; kept under
// "nv.tray.recent_lines" (a JSON list of texts) and in memory once read.
class RecentTrayLines {
 public:
  static constexpr const char* kKey = "nv.tray.recent_lines";
  static constexpr std::size_t kMost = 5;

  // None: kept in memory only.
  explicit RecentTrayLines(storage::PreferencesFile* preferences) : preferences_(preferences) {}

  const std::vector<std::string>& load();
  // Moves `name` to the front; an empty name does nothing. A list that cannot be stored stays
  // in memory for this run.
  void remember(const std::string& name);

 private:
  storage::PreferencesFile* preferences_;
  std::optional<std::vector<std::string>> lines_;
};

}  // namespace nerovik::desktop
