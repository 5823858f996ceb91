// The VMess outbound adapter against v2ray's VMess inbound: a file downloaded from nginx arrives
// byte-exact, and a DNS query over UDP gets dnsmasq's answer in VMess' own packet stream and in
// XUDP (what converted vmess:// share links ask for). v2ray 4.34 does not know the packet-addr
// destination, so that encoding is not proven here.
#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>

#include "adapter/outbound/proxy_interop_for_test.h"
#include "adapter/outbound/register.h"
#include "adapter/parser.h"
#include "common/net/conn/run_for_test.h"
#include "common/structure/value.h"

namespace tarsel::adapter::outbound {
namespace {

using namespace interop_test;

constexpr char kVmessUUID[] = "0e7c2f8a-51d4-4a8e-9d0b-6f3c2b1a9e47";

Server StartV2rayVmess(Peers& peers) {
  return StartServer(peers, "v2ray-vmess", [&peers](uint16_t port) {
    const std::string config = peers.Dir().Write(
        "v2ray-vmess.json",
        R"({"log":{"loglevel":"warning"},"inbounds":[{"listen":"127.0.0.1","port":)" +
            std::to_string(port) + R"(,"protocol":"vmess","settings":{"clients":[{"id":")" +
            kVmessUUID +
            R"(","alterId":0}]},"streamSettings":{"network":"ws","wsSettings":{"path":"/vm"}}}],)"
            R"("outbounds":[{"protocol":"freedom"}]})");
    return std::vector<std::string>{"v2ray", "-config", config};
  });
}

std::shared_ptr<constant::ProxyAdapter> BuildVmess(uint16_t port, const std::string& extra) {
  RegisterProxyTypes();
  auto entry = common::structure::FromJSON(
      R"({"name":"vmess-interop","type":"vmess","server":"127.0.0.1","port":)" +
      std::to_string(port) + R"(,"uuid":")" + kVmessUUID +
      R"(","alterId":0,"cipher":"auto","udp":true,"network":"ws","ws-opts":{"path":"/vm"})" +
      extra + "}");
  EXPECT_TRUE(entry.ok());
  auto proxy = ParseProxy(*entry);
  EXPECT_TRUE(proxy.ok()) << proxy.error().text();
  if (!proxy) return nullptr;
  return *proxy;
}

TEST(VmessInterop, DownloadsAndResolvesInEachUdpEncodingV2rayKnows) {
  if (nt::FindProgram("v2ray").empty()) GTEST_SKIP() << "v2ray not installed";
  Peers peers("vmess-adapter", "vmess.nerovik.test");
  const std::string problem = peers.Ready();
  ASSERT_TRUE(problem.empty()) << problem;
  Server server = StartV2rayVmess(peers);
  ASSERT_TRUE(server.process.Started()) << "server did not start";
  struct Case {
    const char* name;
    const char* extra;  // the entry's keys
    bool xudp;          // what the adapter reports
  };
  const Case cases[] = {
      {"own packet stream", "", false},
      {"xudp", R"(,"xudp":true)", true},
      {"packet-encoding xudp", R"(,"packet-encoding":"xudp")", true},
      {"xudp wins over packet-addr", R"(,"xudp":true,"packet-addr":true)", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto proxy = BuildVmess(server.port, c.extra);
    ASSERT_TRUE(proxy);
    EXPECT_EQ(proxy->ProxyInfo().XUDP, c.xudp);
    asio::io_context ioc;
    const std::vector<uint8_t> body = conn::RunTask(ioc, Download(proxy, peers.HttpPort()));
    EXPECT_TRUE(body == peers.File()) << "downloaded bytes differ: " << body.size();
    conn::RunTask(ioc, Resolve(proxy, peers.DnsPort()));
  }
  if (HasFailure()) ADD_FAILURE() << "server log:\n" << peers.Dir().Read(server.log);
}

}  // namespace
}  // namespace tarsel::adapter::outbound
