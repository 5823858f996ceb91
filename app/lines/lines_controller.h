#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/records/core_reports.h"
#include "app/records/values.h"

namespace nerovik::desktop {

// The line choice of one group: a fixed line, or the group's automatic pick (its url-test or
// fallback member) that chooses by measured delay.
class LinesController {
 public:
  struct Parts {
    std::function<std::vector<records::Group>()> groups;
    std::function<records::TextMap()> selectedMap;
    // Writes the choice into the profile and sends it to the core (debounced).
    std::function<void(const std::string& group, const std::string& line)> select;
    // A real line was chosen: the recent lines hear of it.
    std::function<void(const std::string& line)> chosen;
  };

  LinesController(std::string groupName, Parts parts)
      : groupName_(std::move(groupName)), parts_(std::move(parts)) {}

  // Selects `name` in the group; nothing without the group.
  void selectLine(const std::string& name);
  // On: the automatic pick, when the group has one. Off: the line the automatic pick uses now
  // (else the current line, else the first line) becomes the fixed choice.
  void setAutoSelect(bool on);
  bool isAutoSelect() const;
  // A line picked by hand: automatic selection off first, then the line.
  void chooseLine(const std::string& name);

 private:
  struct View {
    records::Group group;
    std::vector<std::string> lines;  // the members a user may pick
    std::optional<std::string> autoPick;
    std::optional<std::string> current;
    std::optional<std::string> autoUses;  // the line the automatic pick uses now
  };
  std::optional<View> view() const;

  std::string groupName_;
  Parts parts_;
};

}  // namespace nerovik::desktop
