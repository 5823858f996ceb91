// The VLESS outbound adapter, built from a configuration entry, against v2ray's VLESS inbound
// over each network it serves: through each, a file downloaded from nginx arrives byte-exact
// and a DNS query over UDP gets dnsmasq's answer. The certificate is made for the test and
// trusted by the engine, so the name check is real.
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

constexpr char kUUID[] = "b831381d-6324-4d53-ad4f-8cda48b30811";
constexpr char kVlessServerName[] = "vless.nerovik.test";

// v2ray's VLESS inbound with the given streamSettings; "{tls}" in them stands for the TLS part.
Server StartV2rayVless(Peers& peers, const std::string& name, std::string stream) {
  const std::string tls =
      R"("security":"tls","tlsSettings":{"certificates":[{"certificateFile":")" +
      peers.Dir().File("cert.pem") + R"(","keyFile":")" + peers.Dir().File("key.pem") + R"("}]})";
  if (auto at = stream.find("{tls}"); at != std::string::npos) stream.replace(at, 5, tls);
  return StartServer(peers, name, [&peers, &name, &stream](uint16_t port) {
    const std::string config = peers.Dir().Write(
        name + ".json",
        R"({"log":{"loglevel":"warning"},"inbounds":[{"listen":"127.0.0.1","port":)" +
            std::to_string(port) + R"(,"protocol":"vless","settings":{"clients":[{"id":")" + kUUID +
            R"("}],"decryption":"none"},"streamSettings":{)" + stream +
            R"(}}],"outbounds":[{"protocol":"freedom"}]})");
    return std::vector<std::string>{"v2ray", "-config", config};
  });
}

std::shared_ptr<constant::ProxyAdapter> BuildVless(uint16_t port, const std::string& uuid,
                                                   const std::string& extra) {
  RegisterProxyTypes();
  auto entry = common::structure::FromJSON(
      R"({"name":"vless-interop","type":"vless","server":"127.0.0.1","port":)" +
      std::to_string(port) + R"(,"uuid":")" + uuid + R"(","servername":")" + kVlessServerName +
      R"(","udp":true)" + extra + "}");
  EXPECT_TRUE(entry.ok());
  auto proxy = ParseProxy(*entry);
  EXPECT_TRUE(proxy.ok()) << proxy.error().text();
  if (!proxy) return nullptr;
  return *proxy;
}

class VlessInterop : public testing::Test {
 protected:
  static void SetUpTestSuite() { peers_ = new Peers("vless-adapter", kVlessServerName); }
  static void TearDownTestSuite() {
    delete peers_;
    peers_ = nullptr;
  }
  void SetUp() override {
    if (nt::FindProgram("v2ray").empty()) GTEST_SKIP() << "v2ray not installed";
    const std::string problem = peers_->Ready();
    ASSERT_TRUE(problem.empty()) << problem;
  }
  static Peers* peers_;
};
Peers* VlessInterop::peers_ = nullptr;

TEST_F(VlessInterop, DownloadsAndResolvesOverEachNetwork) {
  struct Case {
    const char* name;
    const char* stream;  // v2ray's streamSettings
    const char* extra;   // the entry's keys
  };
  const Case cases[] = {
      {"tcp", R"("network":"tcp")", ""},
      {"tls", R"("network":"tcp",{tls})", R"(,"tls":true)"},
      {"http header",
       R"("network":"tcp","tcpSettings":{"header":{"type":"http","request":{"path":["/obfs"]}}})",
       R"(,"network":"http","http-opts":{"path":["/obfs"]})"},
      {"ws", R"("network":"ws","wsSettings":{"path":"/vl"})",
       R"(,"network":"ws","ws-opts":{"path":"/vl"})"},
      {"ws+tls", R"("network":"ws","wsSettings":{"path":"/vl"},{tls})",
       R"(,"tls":true,"network":"ws","ws-opts":{"path":"/vl","headers":{"X-Probe":"1"}})"},
      {"h2+tls",
       R"("network":"h2","httpSettings":{"host":["vless.nerovik.test"],"path":"/h2"},{tls})",
       R"(,"tls":true,"network":"h2","h2-opts":{"host":["vless.nerovik.test"],"path":"/h2"})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Server server = StartV2rayVless(*peers_, std::string("v2ray-") + c.name, c.stream);
    ASSERT_TRUE(server.process.Started()) << "server did not start";
    auto proxy = BuildVless(server.port, kUUID, c.extra);
    ASSERT_TRUE(proxy);
    asio::io_context ioc;
    const std::vector<uint8_t> body = conn::RunTask(ioc, Download(proxy, peers_->HttpPort()));
    EXPECT_EQ(body.size(), peers_->File().size());
    EXPECT_TRUE(body == peers_->File()) << "downloaded bytes differ";
    conn::RunTask(ioc, Resolve(proxy, peers_->DnsPort()));
    if (HasFailure()) ADD_FAILURE() << "server log:\n" << peers_->Dir().Read(server.log);
  }
}

TEST_F(VlessInterop, ResolvesInEachUdpEncoding) {
  struct Case {
    const char* name;
    const char* extra;
  };
  // Without packet options the adapter uses XUDP. v2ray 4.34 does not know the packet-addr
  // destination (it tries to resolve it), so that encoding is proven against the core's server.
  const Case cases[] = {
      {"xudp", ""},
  };
  Server server = StartV2rayVless(*peers_, "v2ray-udp", R"("network":"tcp")");
  ASSERT_TRUE(server.process.Started()) << "server did not start";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto proxy = BuildVless(server.port, kUUID, c.extra);
    ASSERT_TRUE(proxy);
    asio::io_context ioc;
    conn::RunTask(ioc, Resolve(proxy, peers_->DnsPort()));
  }
  if (HasFailure()) ADD_FAILURE() << "server log:\n" << peers_->Dir().Read(server.log);
}

TEST_F(VlessInterop, WrongUserIsNotServed) {
  Server server = StartV2rayVless(*peers_, "v2ray-wrong", R"("network":"tcp")");
  ASSERT_TRUE(server.process.Started());
  auto proxy = BuildVless(server.port, "00000000-0000-4000-8000-000000000001", "");
  ASSERT_TRUE(proxy);
  asio::io_context ioc;
  const std::vector<uint8_t> body = conn::RunTask(ioc, [&]() -> conn::Task<std::vector<uint8_t>> {
    auto metadata = std::make_shared<constant::Metadata>();
    metadata->NetWork = constant::TCP;
    metadata->DstIP = asio::ip::address_v4::loopback();
    metadata->DstPort = peers_->HttpPort();
    auto c = co_await proxy->DialContext(context::Context::Background(), metadata);
    if (!c) co_return std::vector<uint8_t>{};
    (*c)->SetDeadline(conn::Clock::now() + std::chrono::seconds(5));
    const std::string request = "GET /file HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n";
    co_await (*c)->Write(conn::Bytes(request));
    std::vector<uint8_t> got, buf(4096);
    for (;;) {
      conn::IoResult r = co_await (*c)->Read(buf);
      got.insert(got.end(), buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(r.n));
      if (r.err) break;
    }
    (*c)->Close();
    co_return got;
  }());
  EXPECT_TRUE(body.empty()) << "an unknown user reached the destination";
}

}  // namespace
}  // namespace tarsel::adapter::outbound
