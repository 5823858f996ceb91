#include "app/lines/lines_controller.h"

#include "app/core/groups.h"

namespace nerovik::desktop {

std::optional<LinesController::View> LinesController::view() const {
  const auto groups = parts_.groups();
  View view;
  bool found = false;
  for (const auto& group : groups)
    if (group.name == groupName_) {
      view.group = group;
      found = true;
    }
  if (!found) return std::nullopt;
  for (const auto& member : view.group.all) {
    if (!view.autoPick && core::isAutoGroup(member)) view.autoPick = member.name;
    if (core::isSelectable(member)) view.lines.push_back(member.name);
  }
  view.current = core::currentLineOf(view.group, parts_.selectedMap());
  if (view.autoPick)
    for (const auto& group : groups)
      if (group.name == *view.autoPick) view.autoUses = group.now;
  return view;
}

bool LinesController::isAutoSelect() const {
  const auto state = view();
  return state && state->autoPick && state->current == state->autoPick;
}

void LinesController::selectLine(const std::string& name) {
  const auto state = view();
  if (!state) return;
  parts_.select(state->group.name, name);
  for (const auto& line : state->lines)
    if (line == name && parts_.chosen) parts_.chosen(name);  // not for the automatic pick
}

void LinesController::setAutoSelect(bool on) {
  const auto state = view();
  if (!state) return;
  if (on) {
    if (state->autoPick) selectLine(*state->autoPick);
    return;
  }
  const bool autoOn = state->autoPick && state->current == state->autoPick;
  std::optional<std::string> keep = autoOn ? state->autoUses : state->current;
  if (!keep && !state->lines.empty()) keep = state->lines.front();
  if (keep) selectLine(*keep);
}

void LinesController::chooseLine(const std::string& name) {
  if (isAutoSelect()) setAutoSelect(false);
  selectLine(name);
}

}  // namespace nerovik::desktop
