#pragma once
// Proxies for the bridge's tests: a member whose delay test the test controls, and the real
// groups built over such members.
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "adapter/outboundgroup/load_balance.h"
#include "adapter/outboundgroup/selector.h"
#include "adapter/provider/compatible_provider.h"
#include "adapter/proxy.h"
#include "constant/adapters.h"
#include "constant/fake_proxy_for_test.h"

namespace tarsel::bridge::testing {

// Counts the delay tests running through any member at once; a test can hold them open.
struct DelayGate {
  std::atomic<int> running{0};
  std::atomic<int> most{0};
  std::atomic<bool> open{true};
};

// A member whose delay tests go through the gate, if any, and remember the URL they tested.
class MemberProxy final : public constant::testing::FakeProxy {
 public:
  MemberProxy(std::string name, uint16_t delay, std::shared_ptr<DelayGate> gate = nullptr)
      : FakeProxy(std::move(name), constant::AdapterType::Socks5, delay), gate_(std::move(gate)) {}
  constant::Task<Result<uint16_t>> URLTest(context::ContextPtr, std::string url,
                                           common::utils::IntRanges<uint16_t>) override {
    {
      std::lock_guard lock(mu_);
      last_url_ = url;
    }
    if (gate_ != nullptr) {
      const int now = ++gate_->running;
      int most = gate_->most.load();
      while (now > most && !gate_->most.compare_exchange_weak(most, now)) {
      }
      boost::asio::steady_timer wait(co_await boost::asio::this_coro::executor);
      while (!gate_->open.load()) {
        wait.expires_after(std::chrono::milliseconds(2));
        co_await wait.async_wait(boost::asio::use_awaitable);
      }
      --gate_->running;
    }
    co_return delay.load();
  }
  std::string LastURL() const {
    std::lock_guard lock(mu_);
    return last_url_;
  }

 private:
  std::shared_ptr<DelayGate> gate_;
  mutable std::mutex mu_;
  std::string last_url_;
};

inline adapter::outboundgroup::GroupBaseOption GroupOver(
    const std::string& name, std::vector<std::shared_ptr<constant::Proxy>> members) {
  auto hc = std::make_shared<adapter::provider::HealthCheck>(members, "", 0, 0, true,
                                                             adapter::provider::Ranges{});
  adapter::outboundgroup::GroupBaseOption option;
  option.Name = name;
  option.Providers.push_back(
      adapter::provider::NewCompatibleProvider(name, std::move(members), hc).value());
  return option;
}

inline std::shared_ptr<constant::Proxy> NewSelectorProxy(
    const std::string& name, std::vector<std::shared_ptr<constant::Proxy>> members) {
  auto group =
      adapter::outboundgroup::NewSelector("", GroupOver(name, std::move(members)), false, "")
          .value();
  return adapter::NewProxy(group);
}

inline std::shared_ptr<constant::Proxy> NewLoadBalanceProxy(
    const std::string& name, std::vector<std::shared_ptr<constant::Proxy>> members) {
  auto option = GroupOver(name, std::move(members));
  option.Type = constant::AdapterType::LoadBalance;
  auto group = adapter::outboundgroup::NewLoadBalance("round-robin", option, false, "").value();
  return adapter::NewProxy(group);
}

}  // namespace tarsel::bridge::testing
