#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/state/state_cell.h"
#include "app/storage/storage_fwd.h"

namespace nerovik::desktop {

// The lines the user chose lately, newest first, at most five, no repeats; kept under
// "nv.tray.recent_lines" (a JSON list of texts) and in memory once read. The app has one: the
// tray and the pages share it, so neither writes back a stale copy of the other's choices.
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
  // Told after each line remembered.
  [[nodiscard]] state::Subscription onChanged(std::function<void()> listener) {
    return changed_.add(std::move(listener));
  }

 private:
  storage::PreferencesFile* preferences_;
  std::optional<std::vector<std::string>> lines_;
  state::CallList<> changed_;
};

}  // namespace nerovik::desktop
