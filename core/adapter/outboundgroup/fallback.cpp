#include "adapter/outboundgroup/fallback.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <nlohmann/json.hpp>

#include "context/cancel/context.h"

namespace tarsel::adapter::outboundgroup {
namespace {

// The member records the outcome; Set does not look at it.
boost::asio::awaitable<void> TestOnce(ProxyPtr member, context::ContextPtr ctx, std::string url,
                                      common::utils::IntRanges<uint16_t> expected) {
  auto r = co_await member->URLTest(ctx, url, expected);
  (void)r;
}

}  // namespace

Fallback::Fallback(AutoGroupOption option) : option_(std::move(option)) {
  auto ranges = common::utils::NewUnsignedRanges<uint16_t>(option_.ExpectedStatus);
  if (ranges.ok()) expected_ = ranges.value();
}

Result<std::shared_ptr<Fallback>> NewFallback(GroupBaseOption base, AutoGroupOption option) {
  base.Type = constant::AdapterType::Fallback;
  auto g = std::make_shared<Fallback>(std::move(option));
  if (Error err = GroupBase::Init(*g, std::move(base))) return err;
  return g;
}

ProxyPtr Fallback::FindAliveProxy(bool touch) {
  const std::string& url = option_.TestUrl;
  auto members = GetProxies(touch);
  std::lock_guard lock(mu_);
  for (const auto& m : members) {
    if (!selected_.empty()) {
      if (m->Name() != selected_) continue;
      if (m->AliveForTestUrl(url)) return m;
      selected_.clear();  // a fixed member found dead is dropped for good
      continue;
    }
    if (m->AliveForTestUrl(url)) return m;
  }
  return members.front();
}

Error Fallback::Set(const std::string& name) {
  auto member = FindByName(GetProxies(false), name);
  if (!member) return Error::New("proxy not exist");
  {
    std::lock_guard lock(mu_);
    selected_ = name;
  }
  if (!member->AliveForTestUrl(option_.TestUrl)) {
    boost::asio::io_context ioc;
    auto [ctx, cancel] =
        context::Context::WithDeadline(context::Context::Background(), ioc.get_executor(),
                                       std::chrono::steady_clock::now() + std::chrono::seconds(5));
    boost::asio::co_spawn(ioc, TestOnce(member, ctx, option_.TestUrl, expected_),
                          boost::asio::detached);

    ioc.run();
    cancel();
  }
  return {};
}

void Fallback::ForceSet(const std::string& name) {
  std::lock_guard lock(mu_);
  selected_ = name;
}

std::string Fallback::Now() {
  return FindAliveProxy(false)->Name();
}

constant::Task<Result<constant::ConnPtr>> Fallback::DialContext(context::ContextPtr ctx,
                                                                constant::MetadataPtr metadata) {
  std::weak_ptr<GroupBase> weak = shared_from_this();
  auto check = [weak] {
    if (auto self = weak.lock()) self->HealthCheck();
  };
  ProxyPtr member = FindAliveProxy(true);
  co_return co_await DialCounted(member, ctx, metadata, check);
}

constant::Task<Result<constant::PacketConnPtr>> Fallback::ListenPacketContext(
    context::ContextPtr ctx, constant::MetadataPtr metadata) {
  auto member = FindAliveProxy(true);
  auto listened = co_await member->ListenPacketContext(ctx, metadata);
  if (listened.ok()) listened.value()->AppendToChains(*this);
  co_return listened;
}

bool Fallback::IsL3Protocol(const constant::Metadata& metadata) const {
  return const_cast<Fallback*>(this)->FindAliveProxy(false)->IsL3Protocol(metadata);
}

bool Fallback::SupportUDP() const {
  if (option_.DisableUDP) return false;
  return const_cast<Fallback*>(this)->FindAliveProxy(false)->SupportUDP();
}

std::shared_ptr<constant::Proxy> Fallback::Unwrap(const constant::Metadata&, bool touch) {
  return FindAliveProxy(touch);
}

std::string Fallback::MarshalJSON() const {
  auto self = const_cast<Fallback*>(this);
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
