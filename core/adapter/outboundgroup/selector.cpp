#include "adapter/outboundgroup/selector.h"

#include <nlohmann/json.hpp>

namespace tarsel::adapter::outboundgroup {

Selector::Selector(bool disable_udp, std::string selected, std::string test_url)
    : disable_udp_(disable_udp), test_url_(std::move(test_url)), selected_(std::move(selected)) {}

Result<std::shared_ptr<Selector>> NewSelector(std::string default_selected, GroupBaseOption option,
                                              bool disable_udp, std::string test_url) {
  option.Type = constant::AdapterType::Selector;
  auto g =
      std::make_shared<Selector>(disable_udp, std::move(default_selected), std::move(test_url));
  if (Error err = GroupBase::Init(*g, std::move(option))) return err;
  return g;
}

ProxyPtr Selector::SelectedProxy(bool touch) const {
  auto members = const_cast<Selector*>(this)->GetProxies(touch);
  std::string selected;
  {
    std::lock_guard lock(mu_);
    selected = selected_;
  }
  if (auto p = FindByName(members, selected)) return p;
  return members.front();
}

Error Selector::Set(const std::string& name) {
  if (!FindByName(GetProxies(false), name)) return Error::New("proxy not exist");
  std::lock_guard lock(mu_);
  selected_ = name;
  return {};
}

void Selector::ForceSet(const std::string& name) {
  std::lock_guard lock(mu_);
  selected_ = name;
}

std::string Selector::Now() {
  return SelectedProxy(false)->Name();
}

constant::Task<Result<constant::ConnPtr>> Selector::DialContext(context::ContextPtr ctx,
                                                                constant::MetadataPtr metadata) {
  auto member = SelectedProxy(true);
  auto dialed = co_await member->DialContext(ctx, metadata);
  if (dialed.ok()) dialed.value()->AppendToChains(*this);
  co_return dialed;
}

constant::Task<Result<constant::PacketConnPtr>> Selector::ListenPacketContext(
    context::ContextPtr ctx, constant::MetadataPtr metadata) {
  auto member = SelectedProxy(true);
  auto listened = co_await member->ListenPacketContext(ctx, metadata);
  if (listened.ok()) listened.value()->AppendToChains(*this);
  co_return listened;
}

bool Selector::IsL3Protocol(const constant::Metadata& metadata) const {
  return SelectedProxy(false)->IsL3Protocol(metadata);
}

bool Selector::SupportUDP() const {
  if (disable_udp_) return false;
  return SelectedProxy(false)->SupportUDP();
}

std::shared_ptr<constant::Proxy> Selector::Unwrap(const constant::Metadata&, bool touch) {
  return SelectedProxy(touch);
}

std::string Selector::MarshalJSON() const {
  auto self = const_cast<Selector*>(this);
  auto keys = self->CommonJson();
  keys["now"] = nlohmann::json(self->Now()).dump();
  keys["testUrl"] = nlohmann::json(test_url_ == kDefaultTestURL ? "" : test_url_).dump();
  keys["type"] = nlohmann::json(constant::String(Type())).dump();
  return RenderJson(keys);
}

}  // namespace tarsel::adapter::outboundgroup
