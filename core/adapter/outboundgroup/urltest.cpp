#include "adapter/outboundgroup/urltest.h"

namespace tarsel::adapter::outboundgroup {
namespace {

constexpr auto kChoiceLifetime = std::chrono::seconds(10);

}  // namespace

URLTest::URLTest(uint16_t tolerance) : tolerance_(tolerance) {}

Result<std::shared_ptr<URLTest>> NewURLTest(uint16_t tolerance, GroupBaseOption base,
                                            AutoGroupOption option) {
  if (!base.EmptyFallback) return Error::New("empty fallback proxy not exist");
  base.Type = constant::AdapterType::URLTest;
  base.DisableUDP = option.DisableUDP;
  base.TestUrl = std::move(option.TestUrl);
  base.ExpectedStatus = std::move(option.ExpectedStatus);
  auto g = std::make_shared<URLTest>(tolerance);
  if (Error err = GroupBase::Init(*g, std::move(base))) return err;
  return g;
}

ProxyPtr URLTest::Choose(bool touch) {
  const std::string& url = TestUrl();
  auto members = GetProxies(touch);
  const std::string fixed = Fixed();
  std::lock_guard lock(mu_);
  if (!fixed.empty()) {
    for (const auto& m : members) {
      if (m->AliveForTestUrl(url) && m->Name() == fixed) {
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

ProxyPtr URLTest::MemberInUse(bool touch) {
  uint64_t generation = 0;
  {
    std::lock_guard lock(cache_mu_);
    if (cached_ && SteadyTime() - cached_at_ < kChoiceLifetime) {
      // The cached choice touched nothing now.
      if (touch) Touch();
      return cached_;
    }
    generation = generation_;
  }
  auto r = fast_single_.Do([this, touch]() -> Result<ProxyPtr> { return Choose(touch); });
  if (r.Shared) {
    if (touch) Touch();
    return r.Val;
  }
  std::lock_guard lock(cache_mu_);
  if (generation == generation_) {
    cached_ = r.Val;
    cached_at_ = SteadyTime();
  }
  return r.Val;
}

void URLTest::ResetChoice() {
  {
    std::lock_guard lock(cache_mu_);
    cached_.reset();
    ++generation_;
  }
  fast_single_.Reset();
}

Error URLTest::Set(const std::string& name) {
  auto fixed = FixMember(name);
  if (!fixed.ok()) return fixed.error();
  ResetChoice();
  return {};
}

void URLTest::ForceSet(const std::string& name) {
  SetFixed(name);
  ResetChoice();
}

void URLTest::FailureCheck() {
  ResetChoice();
  HealthCheck();
  ResetChoice();
}

constant::Task<Result<constant::ConnPtr>> URLTest::DialContext(context::ContextPtr ctx,
                                                               constant::MetadataPtr metadata) {
  return DialCounted(MemberInUse(true), std::move(ctx), std::move(metadata));
}

constant::Task<Result<constant::PacketConnPtr>> URLTest::ListenPacketContext(
    context::ContextPtr ctx, constant::MetadataPtr metadata) {
  auto member = MemberInUse(true);
  auto listened = co_await member->ListenPacketContext(ctx, metadata);
  if (listened.ok()) {
    listened.value()->AppendToChains(*this);
  } else {
    std::weak_ptr<GroupBase> weak = shared_from_this();
    OnDialFailed(member->Type(), listened.error(), [weak] {
      if (auto self = weak.lock()) self->FailureCheck();
    });
  }
  co_return listened;
}

constant::Task<Result<std::map<std::string, uint16_t>>> URLTest::URLTestAll(
    context::ContextPtr ctx, std::string, common::utils::IntRanges<uint16_t> expected) {
  return GroupURLTest(std::move(ctx), TestUrl(), std::move(expected));
}

std::string URLTest::MarshalJSON() const {
  return const_cast<URLTest*>(this)->AutoGroupJson();
}

}  // namespace tarsel::adapter::outboundgroup
