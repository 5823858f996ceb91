// A "dns" section whose nameservers are all of kinds this build has no client for (the
// defaults: DNS over HTTPS and over TLS) is applied: each dropped server is reported as an
// error once, and the local DNS server answers SERVFAIL at once instead of leaving clients
// waiting.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "component/resolver/resolver.h"
#include "config/config.h"
#include "config/test_doubles.h"
#include "dns/server.h"
#include "hub/executor/executor.h"
#include "log/log.h"
#include "support/peer_process.h"
#include "support/ports.h"

namespace tarsel::hub::executor {
namespace {

// QUIC nameservers have no client in this build; on loopback, so nothing leaves the machine
// whatever the build.
TEST(DnsUpdate, NameserversWithoutClientsAreReportedAndAnsweredWithServfail) {
  const uint16_t port = nerovik::testing::FreePort();
  auto cfg =
      config::Parse("dns:\n  enable: true\n  listen: 127.0.0.1:" + std::to_string(port) +
                    "\n  nameserver:\n    - quic://127.0.0.1:8853\n    - quic://127.0.0.1:8854\n");
  ASSERT_TRUE(cfg) << cfg.error().text();
  ASSERT_EQ((*cfg)->DNS.NameServer.size(), 2u);
  const std::vector<std::string> dropped = {
      "[DNS] nameserver type " + (*cfg)->DNS.NameServer[0].Net +
          " is not supported by this build: " + (*cfg)->DNS.NameServer[0].Addr,
      "[DNS] nameserver type " + (*cfg)->DNS.NameServer[1].Net +
          " is not supported by this build: " + (*cfg)->DNS.NameServer[1].Addr,
  };

  // Only the parsed "dns" section is applied, beside a DIRECT of the test's: a fully parsed
  // configuration leaves a provider health check in the engine that crashes the test program
  // at exit, when static objects it still uses are already gone.
  config::Config applied;
  applied.Hosts = std::make_shared<config::HostTrie>();
  applied.Proxies["DIRECT"] =
      std::make_shared<config::testing::FakeProxy>("DIRECT", constant::AdapterType::Direct);
  applied.DNS = (*cfg)->DNS;

  log::Subscription events = log::Subscribe();
  EXPECT_FALSE(ApplyConfig(applied, true));
  auto resolver = component::resolver::DefaultResolver.load();
  ASSERT_NE(resolver, nullptr);
  EXPECT_FALSE(resolver->Invalid());  // no usable upstream: lookups go to the system resolver
  ASSERT_TRUE(nerovik::testing::WaitTcpListening(port));

  const auto start = std::chrono::steady_clock::now();
  const std::string answer = nerovik::testing::Shell("dig @127.0.0.1 -p " + std::to_string(port) +
                                                     " +tries=1 +time=5 www.nerovik.test A");
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(4));
  EXPECT_NE(answer.find("status: SERVFAIL"), std::string::npos) << answer;

  // Events reach subscribers from the log's own task: collect a bounded while.
  std::vector<std::string> errors;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  while (std::chrono::steady_clock::now() < deadline) {
    if (auto e = events->ReceiveFor(std::chrono::milliseconds(50))) {
      if (e->LogLevel == log::ERROR) errors.push_back(e->Payload);
    }
  }
  log::UnSubscribe(events);
  for (const auto& line : dropped)
    EXPECT_EQ(std::count(errors.begin(), errors.end(), line), 1) << line;

  applied.DNS.Enable = false;
  EXPECT_FALSE(ApplyConfig(applied, true));
  EXPECT_EQ(dns::CurrentServerAddress(), "");
}

}  // namespace
}  // namespace tarsel::hub::executor
