#include "hub/executor/selectable.h"

#include "adapter/outboundgroup/fallback.h"
#include "adapter/outboundgroup/selector.h"
#include "adapter/outboundgroup/urltest.h"

namespace tarsel::hub::executor {

namespace group = adapter::outboundgroup;

namespace {

// Calls `action` with the group behind `proxy` when it is a selectable one.
template <class Action>
bool WithGroup(const constant::Proxy& proxy, Action&& action) {
  const auto adapter = proxy.Adapter();
  if (auto* selector = dynamic_cast<group::Selector*>(adapter.get())) {
    action(*selector);
  } else if (auto* fallback = dynamic_cast<group::Fallback*>(adapter.get())) {
    action(*fallback);
  } else if (auto* urltest = dynamic_cast<group::URLTest*>(adapter.get())) {
    action(*urltest);
  } else {
    return false;
  }
  return true;
}

}  // namespace

bool SelectAble(const constant::Proxy& proxy) {
  return WithGroup(proxy, [](auto&) {});
}

bool ForceSet(const constant::Proxy& proxy, const std::string& name) {
  return WithGroup(proxy, [&](auto& g) { g.ForceSet(name); });
}

Error Set(const constant::Proxy& proxy, const std::string& name) {
  Error result;
  WithGroup(proxy, [&](auto& g) { result = g.Set(name); });
  return result;
}

}  // namespace tarsel::hub::executor
