// The Trojan outbound adapter, built from a configuration entry, against real servers from
// Debian: the `trojan` server over TLS, and v2ray's Trojan inbound over TLS and over WebSocket
// with TLS. Through each, a file downloaded from nginx arrives byte-exact and a DNS query over
// UDP gets dnsmasq's answer. The servers' certificate is made for the test and trusted by the
// engine, so the name check is real.
#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <string>
#include <vector>

#include "adapter/outbound/proxy_interop_for_test.h"
#include "adapter/outbound/register.h"
#include "adapter/parser.h"
#include "common/net/conn/run_for_test.h"
#include "common/structure/value.h"

namespace tarsel::adapter::outbound {
namespace {

using namespace interop_test;

constexpr char kPassword[] = "trojan-interop-secret";
constexpr char kServerName[] = "trojan.nerovik.test";

// Requests that are not Trojan are passed by this server to remote_addr and remote_port, here the
// nginx port. It accepts "http/1.1" alone; the adapter offers "h2" and "http/1.1" by default, so
// the two settle on the latter.
Server StartTrojanServer(Peers& peers) {
  return StartServer(peers, "trojan", [&peers](uint16_t port) {
    const std::string config = peers.Dir().Write(
        "trojan.json", R"({"run_type":"server","local_addr":"127.0.0.1","local_port":)" +
                           std::to_string(port) + R"(,"remote_addr":"127.0.0.1","remote_port":)" +
                           std::to_string(peers.HttpPort()) + R"(,"password":[")" + kPassword +
                           R"("],"log_level":1,"ssl":{"cert":")" + peers.Dir().File("cert.pem") +
                           R"(","key":")" + peers.Dir().File("key.pem") +
                           R"(","alpn":["http/1.1"]}})");
    return std::vector<std::string>{"trojan", "-c", config};
  });
}

// v2ray's Trojan inbound; `stream` is its streamSettings without the TLS part.
Server StartV2ray(Peers& peers, const std::string& name, const std::string& stream) {
  // `stream` must be bare JSON members without braces or a trailing comma, because it is joined to
  // the TLS part: "network":"tcp" becomes {"network":"tcp","security":"tls",...}. `name` also
  // names the configuration file, so each test passes its own.
  return StartServer(peers, name, [&peers, &name, &stream](uint16_t port) {
    const std::string tls =
        R"("security":"tls","tlsSettings":{"certificates":[{"certificateFile":")" +
        peers.Dir().File("cert.pem") + R"(","keyFile":")" + peers.Dir().File("key.pem") + R"("}]})";
    const std::string config = peers.Dir().Write(
        name + ".json",
        R"({"log":{"loglevel":"warning"},"inbounds":[{"listen":"127.0.0.1","port":)" +
            std::to_string(port) + R"(,"protocol":"trojan","settings":{"clients":[{"password":")" +
            kPassword + R"("}]},"streamSettings":{)" + stream + "," + tls +
            R"(}}],"outbounds":[{"protocol":"freedom"}]})");
    return std::vector<std::string>{"v2ray", "-config", config};
  });
}

// `extra` is spliced in before the closing brace, so it is either empty or starts with its own
// comma.
std::shared_ptr<constant::ProxyAdapter> BuildAdapter(uint16_t port, const std::string& extra) {
  RegisterProxyTypes();
  auto entry = common::structure::FromJSON(
      R"({"name":"trojan-interop","type":"trojan","server":"127.0.0.1","port":)" +
      std::to_string(port) + R"(,"password":")" + kPassword + R"(","sni":")" + kServerName +
      R"(","udp":true)" + extra + "}");
  EXPECT_TRUE(entry.ok());
  auto proxy = ParseProxy(*entry);
  EXPECT_TRUE(proxy.ok()) << proxy.error().text();
  // EXPECT does not leave the function, and ASSERT cannot be used in one that returns a value. A
  // failed parse therefore returns null, which DownloadAndResolve asserts on.
  if (!proxy) return nullptr;
  return *proxy;
}

class TrojanInterop : public testing::Test {
 protected:
  // One set of peers serves the whole suite, made before its first test and deleted after its
  // last.
  static void SetUpTestSuite() { peers_ = new Peers("trojan-adapter", kServerName); }
  static void TearDownTestSuite() {
    delete peers_;
    peers_ = nullptr;
  }
  void SetUp() override {
    // An empty string means the peers are ready. A failed assertion in SetUp keeps the test body
    // from running and shows the reason.
    const std::string problem = peers_->Ready();
    ASSERT_TRUE(problem.empty()) << problem;
  }

  // The assertions here return from this helper, not from the test, so the caller's loop still
  // goes on to its next variant. The same adapter carries the TCP download and then the DNS query.
  void DownloadAndResolve(const Server& server, const std::string& extra) {
    ASSERT_TRUE(server.process.Started()) << "server did not start";
    auto proxy = BuildAdapter(server.port, extra);
    ASSERT_TRUE(proxy);
    asio::io_context ioc;
    const std::vector<uint8_t> body = conn::RunTask(ioc, Download(proxy, peers_->HttpPort()));
    // The size is compared separately because it prints a readable difference; the full comparison
    // reports just that the bytes differ.
    EXPECT_EQ(body.size(), peers_->File().size());
    EXPECT_TRUE(body == peers_->File()) << "downloaded bytes differ";
    conn::RunTask(ioc, Resolve(proxy, peers_->DnsPort()));
    // HasFailure covers the test so far, so a failure in the first variant also prints the log
    // after the second.
    if (HasFailure()) ADD_FAILURE() << "server log:\n" << peers_->Dir().Read(server.log);
  }

  static Peers* peers_;
};
Peers* TrojanInterop::peers_ = nullptr;

// Each server twice: with the TLS library's own ClientHello and with a browser's
// ("client-fingerprint", the engine's TLS client), the certificate checked either way.
TEST_F(TrojanInterop, TrojanServerOverTLS) {
  Server server = StartTrojanServer(*peers_);
  for (const char* extra : {"", R"(,"client-fingerprint":"chrome")"}) {
    SCOPED_TRACE(extra);
    DownloadAndResolve(server, extra);
  }
}

TEST_F(TrojanInterop, V2rayOverTLS) {
  Server server = StartV2ray(*peers_, "v2ray-tls", R"("network":"tcp")");
  for (const char* extra : {"", R"(,"client-fingerprint":"firefox")"}) {
    SCOPED_TRACE(extra);
    DownloadAndResolve(server, extra);
  }
}

TEST_F(TrojanInterop, V2rayOverWebSocketAndTLS) {
  // The path has to match "ws-opts" below, or the server would not accept the upgrade.
  Server server = StartV2ray(*peers_, "v2ray-ws", R"("network":"ws","wsSettings":{"path":"/tj"})");
  const std::string ws = R"(,"network":"ws","ws-opts":{"path":"/tj","headers":{"X-Probe":"1"}})";
  for (const std::string& extra : {ws, ws + R"(,"client-fingerprint":"chrome")"}) {
    SCOPED_TRACE(extra);
    DownloadAndResolve(server, extra);
  }
}

TEST_F(TrojanInterop, WrongPasswordIsNotServed) {
  Server server = StartV2ray(*peers_, "v2ray-wrong", R"("network":"tcp")");
  ASSERT_TRUE(server.process.Started());
  RegisterProxyTypes();
  // Built by hand because BuildAdapter puts in the password the server accepts.
  auto entry = common::structure::FromJSON(
      R"({"name":"t","type":"trojan","server":"127.0.0.1","port":)" + std::to_string(server.port) +
      R"(,"password":"not-the-password","sni":")" + kServerName + R"("})");
  ASSERT_TRUE(entry.ok());
  auto proxy = ParseProxy(*entry);
  ASSERT_TRUE(proxy.ok());
  asio::io_context ioc;
  // The lambda coroutine captures by reference and lives until the end of this full expression,
  // which is long enough because RunTask returns its finished result.
  const std::vector<uint8_t> body = conn::RunTask(ioc, [&]() -> conn::Task<std::vector<uint8_t>> {
    auto metadata = std::make_shared<constant::Metadata>();
    metadata->NetWork = constant::TCP;
    metadata->DstIP = asio::ip::address_v4::loopback();
    metadata->DstPort = peers_->HttpPort();
    auto c = co_await (*proxy)->DialContext(context::Context::Background(), metadata);
    // A failed dial counts as not served and yields an empty body. A successful one proves little,
    // since the adapter writes its header without waiting for a reply.
    if (!c) co_return std::vector<uint8_t>{};
    (*c)->SetDeadline(conn::Clock::now() + std::chrono::seconds(5));
    // HTTP/1.0 without keep-alive has the server close after its reply, which ends the read loop
    // with an error.
    const std::string request = "GET /file HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n";
    co_await (*c)->Write(conn::Bytes(request));
    std::vector<uint8_t> got, buf(4096);
    for (;;) {
      conn::IoResult r = co_await (*c)->Read(buf);
      // Bytes are stored before the error is looked at, because a read can report both at once.
      got.insert(got.end(), buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(r.n));
      if (r.err) break;
    }
    (*c)->Close();
    co_return got;
  }());
  // Any reply shorter than the file passes, an empty body or a brief error page included;
  // receiving the file's full length fails.
  EXPECT_LT(body.size(), peers_->File().size()) << "a wrong key reached the destination";
}

}  // namespace
}  // namespace tarsel::adapter::outbound
