#pragma once
// A warning about the user's plan, shared by the home banner that shows it and the desktop
// reminder that announces it.
#include <string>
#include <vector>

namespace nerovik::panel {

// Ending in three days or one, traffic at 80 or 95 percent, or already over. `key` names it for
// this user and period; `supersedes` the milder warnings of the same period it makes obsolete.
struct PlanWarning {
  enum class Kind { expire3d, expire1d, expired, traffic80, traffic95, trafficOut };
  Kind kind = Kind::expire3d;
  std::string title;
  std::string body;
  std::string key;
  std::vector<std::string> supersedes;

  bool operator==(const PlanWarning&) const = default;
};

}  // namespace nerovik::panel
