#include "adapter/outboundgroup/fallback.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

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

Result<std::shared_ptr<Fallback>> NewFallback(GroupBaseOption base, AutoGroupOption option) {
  base.Type = constant::AdapterType::Fallback;
  base.DisableUDP = option.DisableUDP;
  base.TestUrl = std::move(option.TestUrl);
  base.ExpectedStatus = std::move(option.ExpectedStatus);
  auto g = std::make_shared<Fallback>();
  if (Error err = GroupBase::Init(*g, std::move(base))) return err;
  return g;
}

ProxyPtr Fallback::MemberInUse(bool touch) {
  const std::string& url = TestUrl();
  auto members = GetProxies(touch);
  std::string fixed = Fixed();
  for (const auto& m : members) {
    if (!fixed.empty()) {
      if (m->Name() != fixed) continue;
      if (m->AliveForTestUrl(url)) return m;
      DropFixed(fixed);  // a fixed member found dead is dropped for good
      fixed.clear();
      continue;
    }
    if (m->AliveForTestUrl(url)) return m;
  }
  return members.front();
}

Error Fallback::Set(const std::string& name) {
  auto fixed = FixMember(name);
  if (!fixed.ok()) return fixed.error();
  ProxyPtr member = fixed.value();
  if (!member->AliveForTestUrl(TestUrl())) {
    boost::asio::io_context ioc;
    auto [ctx, cancel] =
        context::Context::WithDeadline(context::Context::Background(), ioc.get_executor(),
                                       std::chrono::steady_clock::now() + std::chrono::seconds(5));
    boost::asio::co_spawn(ioc, TestOnce(member, ctx, TestUrl(), ExpectedStatus()),
                          boost::asio::detached);
    ioc.run();
    cancel();
  }
  return {};
}

void Fallback::ForceSet(const std::string& name) {
  SetFixed(name);
}

constant::Task<Result<constant::ConnPtr>> Fallback::DialContext(context::ContextPtr ctx,
                                                                constant::MetadataPtr metadata) {
  return DialCounted(MemberInUse(true), std::move(ctx), std::move(metadata));
}

std::string Fallback::MarshalJSON() const {
  return const_cast<Fallback*>(this)->AutoGroupJson();
}

}  // namespace tarsel::adapter::outboundgroup
