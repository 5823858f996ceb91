#include "adapter/outboundgroup/urltest.h"

#include <nlohmann/json.hpp>

namespace tarsel::adapter::outboundgroup {

URLTest::URLTest(uint16_t tolerance, AutoGroupOption option)
    : tolerance_(tolerance), option_(std::move(option)) {
  auto ranges = common::utils::NewUnsignedRanges<uint16_t>(option_.ExpectedStatus);
  if (ranges.ok()) expected_ = ranges.value();
}

Result<std::shared_ptr<URLTest>> NewURLTest(uint16_t tolerance, GroupBaseOption base,
                                            AutoGroupOption option) {
  if (!base.EmptyFallback) return Error::New("empty fallback proxy not exist");
  base.Type = constant::AdapterType::URLTest;
  auto g = std::make_shared<URLTest>(tolerance, std::move(option));
  if (Error err = GroupBase::Init(*g, std::move(base))) return err;
  return g;
}

ProxyPtr URLTest::Choose(bool touch) {
  const std::string& url = option_.TestUrl;
  auto members = GetProxies(touch);
  std::lock_guard lock(mu_);
  if (!selected_.empty()) {
    for (const auto& m : members) {
      if (m->AliveForTestUrl(url) && m->Name() == selected_) {
        fast_node_ = m;
        return m;
      }
    }
  }
  ProxyPtr candidate = members.front();
  uint16_t best = candidate->LastDelayForTestUrl(url);
  bool absent = true;
  for (size_t i = 1; i < members.size(); ++i) {
    const auto& m = members[i];
    if (fast_node_ && fast_node_->Name() == m->Name()) absent = false;
    if (m->AliveForTestUrl(url) && m->LastDelayForTestUrl(url) < best) {
      candidate = m;
      best = m->LastDelayForTestUrl(url);
    }
  }
  const uint16_t limit = static_cast<uint16_t>(candidate->LastDelayForTestUrl(url) + tolerance_);
  if (!fast_node_ || absent || !fast_node_->AliveForTestUrl(url) ||
      fast_node_->LastDelayForTestUrl(url) > limit) {
    fast_node_ = candidate;
  }
  return fast_node_;
}

ProxyPtr URLTest::Fast(bool touch) {
  auto r = fast_single_.Do([this, touch]() -> Result<ProxyPtr> { return Choose(touch); });
  if (r.Shared && touch) Touch();
  return r.Val;
}

Error URLTest::Set(const std::string& name) {
  if (!FindByName(GetProxies(false), name)) return Error::New("proxy not exist");
  {
    std::lock_guard lock(mu_);
    selected_ = name;
  }
  fast_single_.Reset();
  return {};
}

void URLTest::ForceSet(const std::string& name) {
  {
    std::lock_guard lock(mu_);
    selected_ = name;
  }
  fast_single_.Reset();
}

std::string URLTest::Now() {
  return Fast(false)->Name();
}

void URLTest::FailureCheck() {
  fast_single_.Reset();
  HealthCheck();
  fast_single_.Reset();
}

constant::Task<Result<constant::ConnPtr>> URLTest::DialContext(context::ContextPtr ctx,
                                                               constant::MetadataPtr metadata) {
  std::weak_ptr<URLTest> weak = std::static_pointer_cast<URLTest>(shared_from_this());
  auto check = [weak] {
    if (auto self = weak.lock()) self->FailureCheck();
  };
  ProxyPtr member = Fast(true);
  co_return co_await DialCounted(member, ctx, metadata, check);
}

constant::Task<Result<constant::PacketConnPtr>> URLTest::ListenPacketContext(
    context::ContextPtr ctx, constant::MetadataPtr metadata) {
  auto member = Fast(true);
  auto listened = co_await member->ListenPacketContext(ctx, metadata);
  if (listened.ok()) {
    listened.value()->AppendToChains(*this);
  } else {
    std::weak_ptr<URLTest> weak = std::static_pointer_cast<URLTest>(shared_from_this());
    OnDialFailed(member->Type(), listened.error(), [weak] {
      if (auto self = weak.lock()) self->FailureCheck();
    });
  }
  co_return listened;
}

bool URLTest::IsL3Protocol(const constant::Metadata& metadata) const {
  return const_cast<URLTest*>(this)->Fast(false)->IsL3Protocol(metadata);
}

bool URLTest::SupportUDP() const {
  if (option_.DisableUDP) return false;
  return const_cast<URLTest*>(this)->Fast(false)->SupportUDP();
}

std::shared_ptr<constant::Proxy> URLTest::Unwrap(const constant::Metadata&, bool touch) {
  return Fast(touch);
}

constant::Task<Result<std::map<std::string, uint16_t>>> URLTest::URLTestAll(
    context::ContextPtr ctx, std::string, common::utils::IntRanges<uint16_t> expected) {
  return GroupURLTest(std::move(ctx), option_.TestUrl, std::move(expected));
}

std::string URLTest::MarshalJSON() const {
  auto self = const_cast<URLTest*>(this);
  auto keys = self->CommonJson();
  keys["expectedStatus"] = nlohmann::json(option_.ExpectedStatus).dump();
  {
    std::lock_guard lock(mu_);
    keys["fixed"] = nlohmann::json(selected_).dump();
  }
  keys["now"] = nlohmann::json(self->Now()).dump();
  keys["testUrl"] = nlohmann::json(option_.TestUrl).dump();
  keys["type"] = nlohmann::json(constant::String(Type())).dump();
  return RenderJson(keys);
}

}  // namespace tarsel::adapter::outboundgroup
