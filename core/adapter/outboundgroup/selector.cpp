#include "adapter/outboundgroup/selector.h"

#include <nlohmann/json.hpp>

namespace tarsel::adapter::outboundgroup {

Result<std::shared_ptr<Selector>> NewSelector(std::string default_selected, GroupBaseOption option,
                                              bool disable_udp, std::string test_url) {
  option.Type = constant::AdapterType::Selector;
  option.DisableUDP = disable_udp;
  option.TestUrl = std::move(test_url);
  auto g = std::make_shared<Selector>(std::move(default_selected));
  if (Error err = GroupBase::Init(*g, std::move(option))) return err;
  return g;
}

ProxyPtr Selector::MemberInUse(bool touch) {
  auto members = GetProxies(touch);
  if (auto p = FindByName(members, Fixed())) return p;
  return members.front();
}

Error Selector::Set(const std::string& name) {
  auto fixed = FixMember(name);
  return fixed.ok() ? Error{} : fixed.error();
}

void Selector::ForceSet(const std::string& name) {
  SetFixed(name);
}

constant::Task<Result<constant::ConnPtr>> Selector::DialContext(context::ContextPtr ctx,
                                                                constant::MetadataPtr metadata) {
  auto member = MemberInUse(true);
  auto dialed = co_await member->DialContext(ctx, metadata);
  if (dialed.ok()) dialed.value()->AppendToChains(*this);
  co_return dialed;
}

std::string Selector::MarshalJSON() const {
  auto self = const_cast<Selector*>(this);
  auto keys = self->CommonJson();
  keys["now"] = nlohmann::json(self->Now()).dump();
  keys["testUrl"] = nlohmann::json(TestUrl() == kDefaultTestURL ? "" : TestUrl()).dump();
  keys["type"] = nlohmann::json(constant::String(Type())).dump();
  return RenderJson(keys);
}

}  // namespace tarsel::adapter::outboundgroup
