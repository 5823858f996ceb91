#pragma once
// A warning about the user's plan, shared by the home banner that shows it and the desktop
// reminder that announces it.
#include <string>
#include <vector>

#include "app/records/enum.h"

namespace nerovik::panel {

// Ending in three days or one, traffic at 80 or 95 percent, or already over.
NV_ENUM(PlanWarningKind, "PlanWarningKind", expire3d, expire1d, expired, traffic80, traffic95,
        trafficOut)

// `key` names the warning for this user and period; `supersedes` the milder warnings of the same
// period it makes obsolete.
struct PlanWarning {
  using Kind = PlanWarningKind;
  Kind kind = Kind::expire3d;
  std::string title;
  std::string body;
  std::string key;
  std::vector<std::string> supersedes;

  bool operator==(const PlanWarning&) const = default;
};

}  // namespace nerovik::panel
