#include "adapter/provider/health_check.h"

#include <gtest/gtest.h>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "adapter/provider/compatible_provider.h"
#include "common/net/conn/run_for_test.h"
#include "constant/fake_proxy_for_test.h"

namespace tarsel::adapter::provider {
namespace {
namespace asio = boost::asio;

// Counts tests in flight across all proxies; each test takes a few milliseconds.
struct InFlight {
  std::atomic<int> now{0};
  std::atomic<int> peak{0};
  std::atomic<int> total{0};
  std::mutex mu;
  std::vector<std::string> urls;
};

class CountingProxy final : public constant::testing::FakeProxy {
 public:
  CountingProxy(std::string name, std::shared_ptr<InFlight> flight)
      : FakeProxy(std::move(name), constant::AdapterType::Socks5, 5), flight_(std::move(flight)) {}
  constant::Task<Result<uint16_t>> URLTest(context::ContextPtr, std::string url,
                                           common::utils::IntRanges<uint16_t>) override {
    const int n = ++flight_->now;
    int peak = flight_->peak.load();
    while (n > peak && !flight_->peak.compare_exchange_weak(peak, n)) {
    }
    ++flight_->total;
    {
      std::lock_guard lock(flight_->mu);
      flight_->urls.push_back(Name() + " " + url);
    }
    asio::steady_timer t(co_await asio::this_coro::executor, std::chrono::milliseconds(3));
    co_await t.async_wait(asio::use_awaitable);
    --flight_->now;
    co_return uint16_t{5};
  }

 private:
  std::shared_ptr<InFlight> flight_;
};

std::vector<std::shared_ptr<constant::Proxy>> Proxies(int n, std::shared_ptr<InFlight> f,
                                                      std::string prefix = "P") {
  std::vector<std::shared_ptr<constant::Proxy>> out;
  for (int i = 0; i < n; ++i)
    out.push_back(std::make_shared<CountingProxy>(prefix + std::to_string(i), f));
  return out;
}

TEST(HealthCheck, TwentyFiveProxiesTwoUrlsNeverMoreThanTenInFlight) {
  auto flight = std::make_shared<InFlight>();
  auto clock = std::make_shared<std::atomic<int64_t>>(0);  // milliseconds
  SteadyNow now = [clock] {
    return std::chrono::steady_clock::time_point(std::chrono::milliseconds(clock->load()));
  };
  auto hc =
      std::make_shared<HealthCheck>(Proxies(25, flight), "http://a/", 0, 0, false, Ranges{}, now);
  hc->RegisterHealthCheckTask("http://b/", {}, "", 60);
  EXPECT_EQ(hc->Interval(), std::chrono::seconds(60));
  hc->CheckBlocking();
  EXPECT_EQ(flight->total, 50);
  EXPECT_LE(flight->peak, static_cast<int>(kMaxConcurrentTests));
  EXPECT_GE(flight->peak, 2);
  clock->store(999);
  hc->CheckBlocking();  // within a second of the last: shares it, runs nothing
  EXPECT_EQ(flight->total, 50);
  clock->store(1000);
  hc->CheckBlocking();
  EXPECT_EQ(flight->total, 100);
}

TEST(HealthCheck, RegisteredFiltersAndEmptyOwnUrl) {
  auto flight = std::make_shared<InFlight>();
  auto list = Proxies(2, flight, "HK");
  auto jp = Proxies(1, flight, "JP");
  auto us = Proxies(1, flight, "US");
  list.insert(list.end(), jp.begin(), jp.end());
  list.insert(list.end(), us.begin(), us.end());
  auto hc = std::make_shared<HealthCheck>(list, "", 0, 300, false, Ranges{});
  EXPECT_EQ(hc->Interval().count(), 0);  // no own URL: no periodic checks of its own
  hc->RegisterHealthCheckTask("http://x/", {}, " ^HK ", 0);
  hc->RegisterHealthCheckTask("http://x/", {}, "^JP", 0);
  hc->RegisterHealthCheckTask("", {}, "", 0);  // ignored
  hc->CheckBlocking();
  std::sort(flight->urls.begin(), flight->urls.end());
  EXPECT_EQ(flight->urls,
            (std::vector<std::string>{"HK0 http://x/", "HK1 http://x/", "JP0 http://x/"}));
}

TEST(CompatibleProvider, NeedsOneProxyAndWritesItsJson) {
  auto hc = std::make_shared<HealthCheck>(std::vector<std::shared_ptr<constant::Proxy>>{}, "", 0, 0,
                                          true, Ranges{});
  EXPECT_EQ(NewCompatibleProvider("g", {}, hc).error().text(), "provider need one proxy at least");
  auto flight = std::make_shared<InFlight>();
  auto p = NewCompatibleProvider("g", Proxies(1, flight), hc).value();
  EXPECT_EQ(
      p->MarshalJSON(),
      R"({"name":"g","type":"Proxy","vehicleType":"Compatible","proxies":[{"type":"Socks5"}],)"
      R"("testUrl":"","expectedStatus":"*","updatedAt":"0001-01-01T00:00:00Z"})");
}

}  // namespace
}  // namespace tarsel::adapter::provider
