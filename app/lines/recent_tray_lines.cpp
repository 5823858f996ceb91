#include "app/lines/recent_tray_lines.h"

#include <nlohmann/json.hpp>

#include <algorithm>

#include "app/storage/preferences_file.h"

namespace nerovik::desktop {
namespace {

std::vector<std::string> readLines(storage::PreferencesFile* preferences) {
  std::vector<std::string> lines;
  if (preferences == nullptr) return lines;
  const auto text = preferences->getString(RecentTrayLines::kKey);
  if (!text) return lines;
  const auto parsed = nlohmann::json::parse(*text, nullptr, false);
  if (!parsed.is_array()) return lines;
  for (const auto& item : parsed)
    if (item.is_string() && !item.get<std::string>().empty())
      lines.push_back(item.get<std::string>());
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
  lines.erase(std::remove(lines.begin(), lines.end(), name), lines.end());
  lines.insert(lines.begin(), name);
  if (lines.size() > kMost) lines.resize(kMost);
  lines_ = lines;
  if (preferences_ != nullptr) preferences_->setString(kKey, nlohmann::json(lines).dump());
  changed_.callAll();
}

}  // namespace nerovik::desktop
