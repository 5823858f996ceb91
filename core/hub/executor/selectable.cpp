#include "hub/executor/selectable.h"

#include "constant/selectable_group.h"

namespace tarsel::hub::executor {

namespace {

// The group behind `proxy` when its choice can be set, else null.
std::shared_ptr<constant::SelectableGroup> GroupOf(const constant::Proxy& proxy) {
  return std::dynamic_pointer_cast<constant::SelectableGroup>(proxy.Adapter());
}

}  // namespace

bool SelectAble(const constant::Proxy& proxy) {
  return GroupOf(proxy) != nullptr;
}

bool ForceSet(const constant::Proxy& proxy, const std::string& name) {
  const std::shared_ptr<constant::SelectableGroup> group = GroupOf(proxy);
  if (group == nullptr) return false;
  group->ForceSet(name);
  return true;
}

Error Set(const constant::Proxy& proxy, const std::string& name) {
  const std::shared_ptr<constant::SelectableGroup> group = GroupOf(proxy);
  if (group == nullptr) return {};
  return group->Set(name);
}

}  // namespace tarsel::hub::executor
