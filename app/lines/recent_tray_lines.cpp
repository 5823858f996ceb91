/*
 * Keeps the list of recently chosen lines, read from the preferences on first use and served from
 * memory afterwards. Each remembered name updates memory, then the stored copy, then the
 * listeners, who therefore already see the new list.
 */
#include "app/lines/recent_tray_lines.h"

#include <nlohmann/json.hpp>

#include <algorithm>

#include "app/storage/preferences_file.h"

namespace nerovik::desktop {
namespace {

// An empty name is no line: passed over.
std::vector<std::string> readLines(storage::PreferencesFile* preferences) {
  if (preferences == nullptr) return {};
  std::vector<std::string> lines = preferences->getTextList(RecentTrayLines::kKey);
  std::erase(lines, std::string());
  return lines;
}

}  // namespace

const std::vector<std::string>& RecentTrayLines::load() {
  if (!lines_) lines_ = readLines(preferences_);
  return *lines_;
}

void RecentTrayLines::remember(const std::string& name) {
  if (name.empty()) return;
  std::vector<std::string> lines = load();
  // Removed before it is inserted, so a repeat takes no second place: C chosen from A, B, C gives
  // C, A, B.
  lines.erase(std::remove(lines.begin(), lines.end(), name), lines.end());
  lines.insert(lines.begin(), name);
  if (lines.size() > kMost) lines.resize(kMost);
  lines_ = lines;
  if (preferences_ != nullptr) preferences_->setString(kKey, nlohmann::json(lines).dump());
  changed_.callAll();
}

}  // namespace nerovik::desktop
