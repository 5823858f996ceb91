// The real NerovikCore resolves through a DNS-over-QUIC nameserver: dig asks the core's DNS
// listener, the core asks the DoQ test server of tests/support, which asks dnsmasq.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "bridge/test_client.h"
#include "support/dnsmasq_server.h"
#include "support/doq/doq_server.h"
#include "support/peer_process.h"
#include "support/ports.h"
#include "support/temp_dir.h"

namespace tarsel::bridge {
namespace {

using nerovik::testing::DnsmasqServer;
using nerovik::testing::DoQServer;
using nerovik::testing::FreePort;
using nerovik::testing::Shell;
using nerovik::testing::TempDir;
using nerovik::testing::WaitTcpListening;
using testing::CoreClient;
using testing::Json;

TEST(DoQE2E, DigThroughTheCoreIsAnsweredOverOneQuicConnection) {
  TempDir dir{"doq-e2e"};
  const uint16_t listen = FreePort();
  DnsmasqServer dnsmasq("doq.test", "192.0.2.53");
  ASSERT_TRUE(dnsmasq.Ready());
  const uint16_t upstream = dnsmasq.Port();
  DoQServer server({.upstream_port = upstream});

  CoreClient core{NEROVIK_CORE_PATH};
  ASSERT_TRUE(core.Connected()) << "the core did not connect";
  ASSERT_EQ(core.Call("initDrayl", Json{{"home-dir", dir.Path()}}.dump()), true);
  const std::string nameserver =
      "quic://127.0.0.1:" + std::to_string(server.Port()) + "#skip-cert-verify=true";
  Json dns{{"enable", true},
           {"listen", "127.0.0.1:" + std::to_string(listen)},
           {"nameserver", Json::array({nameserver})}};
  ASSERT_EQ(core.Call("setupConfig", Json{{"config", Json{{"mode", "rule"},
                                                          {"dns", dns},
                                                          {"rule", Json::array({"MATCH,DIRECT"})}}}}
                                         .dump())
                .get<std::string>(),
            "");
  ASSERT_TRUE(WaitTcpListening(listen));

  for (const std::string name : {"www.doq.test", "mail.doq.test"}) {
    EXPECT_EQ(Shell("dig +short +time=5 +tries=1 -p " + std::to_string(listen) + " @127.0.0.1 " +
                    name + " A 2>&1"),
              "192.0.2.53\n")
        << name;
  }
  EXPECT_EQ(server.Connections(), 1u);
  for (uint16_t id : server.QueryIds())
    EXPECT_EQ(id, 0);
  EXPECT_GE(server.QueryIds().size(), 2u);
}

}  // namespace
}  // namespace tarsel::bridge
