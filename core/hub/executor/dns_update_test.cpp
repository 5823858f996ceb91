// A "dns" section whose nameservers all fail at once is applied: DNS-over-QUIC servers are
// made into clients (nothing is reported as unsupported), and the local DNS server answers
// SERVFAIL at once instead of leaving clients waiting.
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
#include "support/doq/doq_server.h"
#include "support/peer_process.h"
#include "support/ports.h"

namespace tarsel::hub::executor {
namespace {

// Two DNS-over-QUIC test servers that answer every query with an empty message; on loopback, so
// nothing leaves the machine.
TEST(DnsUpdate, QuicNameserversAreClientsAndFailuresAreAnsweredWithServfail) {
  const uint16_t port = nerovik::testing::FreePort();
  using nerovik::testing::DoQAnswer;
  nerovik::testing::DoQServer first({.answer = DoQAnswer::kEmpty});
  nerovik::testing::DoQServer second({.answer = DoQAnswer::kEmpty});
  auto quic = [](const nerovik::testing::DoQServer& s) {
    return "    - quic://127.0.0.1:" + std::to_string(s.Port()) + "#skip-cert-verify=true\n";
  };
  auto cfg = config::Parse("dns:\n  enable: true\n  listen: 127.0.0.1:" + std::to_string(port) +
                           "\n  nameserver:\n" + quic(first) + quic(second));
  ASSERT_TRUE(cfg) << cfg.error().text();
  ASSERT_EQ((*cfg)->DNS.NameServer.size(), 2u);
  const std::vector<std::string> not_dropped = {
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
  EXPECT_TRUE(resolver->Invalid());  // it has upstreams: lookups go to them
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
  for (const auto& line : not_dropped)
    EXPECT_EQ(std::count(errors.begin(), errors.end(), line), 0) << line;
  EXPECT_GE(first.Connections() + second.Connections(), 1u);

  applied.DNS.Enable = false;
  EXPECT_FALSE(ApplyConfig(applied, true));
  EXPECT_EQ(dns::CurrentServerAddress(), "");
}

}  // namespace
}  // namespace tarsel::hub::executor
