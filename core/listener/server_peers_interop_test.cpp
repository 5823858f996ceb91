// Debian clients reach nginx (and dnsmasq) through the engine's protocol servers, each started
// from its "listeners" entry, the real tunnel and DIRECT: Debian's `trojan` in client mode (curl
// through its SOCKS port), and v2ray's Trojan, VLESS, VMess and Shadowsocks outbounds behind a
// dokodemo-door inbound (plain TCP, TLS, WebSocket with and without TLS, Mux.Cool). One table:
// each case is a server entry and the client peer that reaches nginx through it.
#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <thread>

#include <nlohmann/json.hpp>

#include "common/structure/value.h"
#include "listener/inbound/base.h"
#include "listener/interop_for_test.h"
#include "listener/parse.h"
#include "support/curl_at_once.h"
#include "support/nginx_server.h"
#include "support/peer_process.h"
#include "support/ports.h"
#include "support/temp_dir.h"
#include "tunnel/direct_tunnel_for_test.h"
#include "tunnel/statistic/manager.h"

namespace tarsel::listener {
namespace {

namespace asio = boost::asio;
namespace nt = nerovik::testing;
namespace engine = ::tarsel::tunnel;
using Json = nlohmann::json;

constexpr char kServerName[] = "peers.nerovik.test";
constexpr size_t kFileSize = 300 * 1024;
constexpr char kQueryName[] = "through.peers.test";
constexpr char kQueryAnswer[] = "10.9.8.7";

constexpr char kUser[] = "alice";
constexpr char kTrojanPassword[] = "trojan-listener-secret";
constexpr char kVlessUUID[] = "27a1a4a0-7f4b-4f2e-9b55-3b1c2a0e6d10";
constexpr char kVmessUUID[] = "b831381d-6324-4d53-ad4f-8cda48b30811";
constexpr char kVmessLegacyUUID[] = "27848739-7e62-4138-9fd3-098a63964b6b";
constexpr char kShadowsocksPassword[] = "server-secret";

// What a case's peer and server see of the fixture.
struct Setting {
  std::string certificate;  // PEM text: certificate paths must lie under the engine's home
  std::string private_key;
  uint16_t server = 0;  // the server's port
  uint16_t web = 0;     // nginx
  uint16_t dns = 0;     // dnsmasq, when the case resolves
  const nt::TempDir* dir = nullptr;
};

// A client process and how curl reaches nginx's /file through it.
struct Peer {
  std::vector<std::string> argv{};
  uint16_t ready_port = 0;  // the port it listens on once started
  std::string url{};        // fetched by curl
  std::string curl_options{};
  uint16_t dns_port = 0;  // where dig asks for kQueryName; 0: the case does not resolve
};

struct PeerCase {
  std::string name{};
  // The server's "listeners" entry, without name, listen and port.
  std::function<Json(const Setting&)> entry{};
  std::function<Peer(const Setting&)> peer{};
  int downloads = 1;           // started together: with Mux.Cool they share a session
  std::string user{};          // the InUser of every routed connection; empty: not checked
  bool resolves = false;       // dnsmasq runs, and the peer resolves kQueryName through the server
  std::string skip_without{};  // a peer program without which the case is skipped
};

// The case's name stands for it in the test names and failure messages.
void PrintTo(const PeerCase& c, std::ostream* os) {
  *os << c.name;
}

class ServerPeersInterop : public interop::EngineFixture,
                           public ::testing::WithParamInterface<PeerCase> {
 protected:
  ServerPeersInterop() : EngineFixture("server-peers") {}
  void SetUp() override {
    const PeerCase& c = GetParam();
    if (!c.skip_without.empty() && nt::FindProgram(c.skip_without).empty())
      GTEST_SKIP() << c.skip_without << " not installed";
    file_ = interop::WriteRandomFile(dir_, kFileSize, 5);
    interop::WriteServerCertificate(dir_, kServerName);
    ASSERT_TRUE(nginx_.Ready()) << nginx_.ErrorLog();
    RouteDirect(/*record_users=*/true);
    inbound::SetExecutor(ioc_.get_executor());
    RunEngine();
  }
  void TearDown() override {
    if (server_) server_->Close();
    server_.reset();
    StopEngine();
  }

  // Starts the server of `entry` on `port` through the entry's listener.
  void Serve(Json entry, uint16_t port) {
    entry["name"] = "peer-server";
    entry["listen"] = "127.0.0.1";
    entry["port"] = port;
    auto value = common::structure::FromJSON(entry.dump());
    ASSERT_TRUE(value) << value.error().text();
    auto parsed = ParseListener(*value);
    ASSERT_TRUE(parsed) << parsed.error().text();
    server_ = *parsed;
    Error err = server_->Listen(tunnel_);
    ASSERT_FALSE(err) << err.text();
  }

  std::shared_ptr<constant::InboundListener> server_;
};

TEST_P(ServerPeersInterop, PeerReachesNginxThroughTheServer) {
  const PeerCase& c = GetParam();
  Setting s;
  s.certificate = dir_.Read("cert.pem");
  s.private_key = dir_.Read("key.pem");
  s.server = nt::FreePort();
  s.web = nginx_.Port();
  s.dir = &dir_;
  if (c.resolves) s.dns = StartDnsmasq(kQueryName, kQueryAnswer);
  Serve(c.entry(s), s.server);
  if (HasFatalFailure()) return;

  const Peer peer = c.peer(s);
  nt::PeerProcess process(peer.argv, {.log_file = dir_.File("peer.log"), .env = {}});
  ASSERT_TRUE(process.WaitListening(peer.ready_port)) << dir_.Read("peer.log");
  if (peer.dns_port != 0) {
    ASSERT_TRUE(process.WaitListening(peer.dns_port)) << dir_.Read("peer.log");
  }
  const std::string curl =
      peer.curl_options.empty() ? peer.url : peer.curl_options + " " + peer.url;
  for (const std::string& body : nt::CurlAtOnce(dir_, curl, c.downloads)) {
    EXPECT_EQ(body.size(), file_.size()) << dir_.Read("peer.log");
    EXPECT_TRUE(body == file_) << "downloaded bytes differ";
  }
  if (peer.dns_port != 0) {
    EXPECT_EQ(nt::Shell("dig +short +time=2 +tries=3 -p " + std::to_string(peer.dns_port) +
                        " @127.0.0.1 " + kQueryName + " A 2>&1"),
              std::string(kQueryAnswer) + "\n");
  }
  if (!c.user.empty()) {
    std::lock_guard lock(users_mu_);
    EXPECT_EQ(users_, std::set<std::string>{c.user}) << "connections are not the user's";
  }
}

// --- the server entries ---

Json WithCertificate(Json entry, const Setting& s) {
  entry["certificate"] = s.certificate;
  entry["private-key"] = s.private_key;
  return entry;
}

Json TrojanEntry(const Setting& s, bool ws) {
  Json entry = {{"type", "trojan"},
                {"users",
                 {{{"username", kUser}, {"password", kTrojanPassword}},
                  {{"username", "bob"}, {"password", "other"}}}}};
  if (ws) entry["ws-path"] = "/tj";
  return WithCertificate(entry, s);
}

Json VlessEntry(const Setting& s, bool tls, bool ws) {
  Json entry = {
      {"type", "vless"},
      {"users",
       {{{"username", kUser}, {"uuid", kVlessUUID}},
        {{"username", "bob"}, {"uuid", "bob-is-not-a-uuid"}, {"flow", "xtls-rprx-vision"}}}}};
  if (ws) entry["ws-path"] = "/vl";
  if (!tls) {
    entry["allow-insecure"] = true;
    return entry;
  }
  return WithCertificate(entry, s);
}

Json VmessEntry(const Setting& s, bool tls, bool ws) {
  Json entry = {{"type", "vmess"},
                {"users",
                 {{{"username", kUser}, {"uuid", kVmessUUID}, {"alterId", 0}},
                  {{"username", "bob"}, {"uuid", kVmessLegacyUUID}, {"alterId", 4}}}}};
  if (ws) entry["ws-path"] = "/vm";
  return tls ? WithCertificate(entry, s) : entry;
}

Json ShadowsocksEntry(const std::string& cipher) {
  return {{"type", "shadowsocks"}, {"cipher", cipher}, {"password", kShadowsocksPassword}};
}

// --- the peers ---

// Debian's trojan in client mode; curl goes through its SOCKS port.
Peer DebianTrojanClient(const Setting& s) {
  const uint16_t socks = nt::FreePort();
  const Json config = {
      {"run_type", "client"},
      {"local_addr", "127.0.0.1"},
      {"local_port", socks},
      {"remote_addr", "127.0.0.1"},
      {"remote_port", s.server},
      {"password", Json::array({kTrojanPassword})},
      {"log_level", 1},
      {"ssl", {{"verify", true}, {"cert", s.dir->File("cert.pem")}, {"sni", kServerName}}}};
  return {.argv = {"trojan", "-c", s.dir->Write("client.json", config.dump())},
          .ready_port = socks,
          .url = "http://127.0.0.1:" + std::to_string(s.web) + "/file",
          .curl_options = "--socks5-hostname 127.0.0.1:" + std::to_string(socks)};
}

// v2ray's stream settings: TCP or WebSocket on `path`, with or without TLS.
Json V2rayStream(bool tls, bool ws, const std::string& path) {
  Json stream = {{"network", ws ? "ws" : "tcp"}};
  if (tls) {
    stream["security"] = "tls";
    stream["tlsSettings"] = {{"serverName", kServerName}, {"allowInsecure", true}};
  }
  if (ws) stream["wsSettings"] = {{"path", path}};
  return stream;
}

Json V2rayDoor(uint16_t port, uint16_t to, const char* network) {
  return {{"listen", "127.0.0.1"},
          {"port", port},
          {"protocol", "dokodemo-door"},
          {"settings", {{"address", "127.0.0.1"}, {"port", to}, {"network", network}}}};
}

// v2ray with `outbound`, reached through a dokodemo-door inbound that forwards to nginx (and,
// when the case resolves, one that forwards to dnsmasq); with `mux` its streams ride Mux.Cool
// sessions (command 3).
Peer V2rayThrough(const Setting& s, Json outbound, bool mux = false) {
  const uint16_t door = nt::FreePort();
  Json inbounds = Json::array({V2rayDoor(door, s.web, "tcp")});
  uint16_t dns = 0;
  if (s.dns != 0) {
    dns = nt::FreePort();
    inbounds.push_back(V2rayDoor(dns, s.dns, "tcp,udp"));
  }
  if (mux) outbound["mux"] = {{"enabled", true}, {"concurrency", 8}};
  const Json config = {{"log", {{"loglevel", "warning"}}},
                       {"inbounds", inbounds},
                       {"outbounds", Json::array({outbound})}};
  return {.argv = {"v2ray", "-config", s.dir->Write("v2ray.json", config.dump())},
          .ready_port = door,
          .url = "http://127.0.0.1:" + std::to_string(door) + "/file",
          .dns_port = dns};
}

Json V2rayServer(const Setting& s) {
  return {{"address", "127.0.0.1"}, {"port", s.server}};
}

Peer V2rayTrojan(const Setting& s, bool ws) {
  Json server = V2rayServer(s);
  server["password"] = kTrojanPassword;
  return V2rayThrough(s, {{"protocol", "trojan"},
                          {"settings", {{"servers", Json::array({server})}}},
                          {"streamSettings", V2rayStream(true, ws, "/tj")}});
}

Peer V2rayVless(const Setting& s, bool tls, bool ws, bool mux) {
  Json server = V2rayServer(s);
  server["users"] = Json::array({{{"id", kVlessUUID}, {"encryption", "none"}}});
  return V2rayThrough(s,
                      {{"protocol", "vless"},
                       {"settings", {{"vnext", Json::array({server})}}},
                       {"streamSettings", V2rayStream(tls, ws, "/vl")}},
                      mux);
}

Peer V2rayVmess(const Setting& s, bool tls, bool ws, bool mux, const char* id, int alter_id) {
  Json server = V2rayServer(s);
  server["users"] = Json::array({{{"id", id}, {"alterId", alter_id}, {"security", "aes-128-gcm"}}});
  return V2rayThrough(s,
                      {{"protocol", "vmess"},
                       {"settings", {{"vnext", Json::array({server})}}},
                       {"streamSettings", V2rayStream(tls, ws, "/vm")}},
                      mux);
}

Peer V2rayShadowsocks(const Setting& s, const std::string& method) {
  Json server = V2rayServer(s);
  server["method"] = method;
  server["password"] = kShadowsocksPassword;
  return V2rayThrough(
      s, {{"protocol", "shadowsocks"}, {"settings", {{"servers", Json::array({server})}}}});
}

std::vector<PeerCase> Cases() {
  std::vector<PeerCase> cases = {
      {.name = "TrojanDebianClient",
       .entry = [](const Setting& s) { return TrojanEntry(s, false); },
       .peer = DebianTrojanClient},
      {.name = "TrojanV2rayTLS",
       .entry = [](const Setting& s) { return TrojanEntry(s, false); },
       .peer = [](const Setting& s) { return V2rayTrojan(s, false); }},
      {.name = "TrojanV2rayWebSocket",
       .entry = [](const Setting& s) { return TrojanEntry(s, true); },
       .peer = [](const Setting& s) { return V2rayTrojan(s, true); }},
  };
  struct Stream {
    const char* name;
    bool tls;
    bool ws;
    bool mux;
  };
  for (const Stream& t :
       {Stream{"Tcp", false, false, false}, Stream{"TLS", true, false, false},
        Stream{"WebSocket", false, true, false}, Stream{"WebSocketTLS", true, true, false},
        Stream{"TcpMux", false, false, true}, Stream{"TLSMux", true, false, true},
        Stream{"WebSocketMux", false, true, true}}) {
    cases.push_back({.name = std::string("VlessV2ray") + t.name,
                     .entry = [t](const Setting& s) { return VlessEntry(s, t.tls, t.ws); },
                     .peer = [t](const Setting& s) { return V2rayVless(s, t.tls, t.ws, t.mux); },
                     .downloads = t.mux ? 4 : 1,
                     .user = kUser});
  }
  struct VmessStream {
    Stream stream;
    bool legacy;  // the user with an alterId, "bob"
  };
  for (const VmessStream& v : {VmessStream{{"Tcp", false, false, false}, false},
                               VmessStream{{"TcpLegacy", false, false, false}, true},
                               VmessStream{{"TLS", true, false, false}, false},
                               VmessStream{{"WebSocket", false, true, false}, false},
                               VmessStream{{"WebSocketTLS", true, true, false}, false},
                               VmessStream{{"TcpMux", false, false, true}, false},
                               VmessStream{{"TcpLegacyMux", false, false, true}, true},
                               VmessStream{{"TLSMux", true, false, true}, false},
                               VmessStream{{"WebSocketMux", false, true, true}, false}}) {
    const Stream t = v.stream;
    const bool legacy = v.legacy;
    cases.push_back({.name = std::string("VmessV2ray") + t.name,
                     .entry = [t](const Setting& s) { return VmessEntry(s, t.tls, t.ws); },
                     .peer =
                         [t, legacy](const Setting& s) {
                           return V2rayVmess(s, t.tls, t.ws, t.mux,
                                             legacy ? kVmessLegacyUUID : kVmessUUID,
                                             legacy ? 4 : 0);
                         },
                     .downloads = t.mux ? 4 : 1,
                     .user = legacy ? "bob" : kUser,
                     .skip_without = "v2ray"});
  }
  struct Method {
    const char* name;
    const char* method;
  };
  for (const Method& m : {Method{"Aes128Gcm", "aes-128-gcm"}, Method{"Aes256Gcm", "aes-256-gcm"},
                          Method{"Chacha20IetfPoly1305", "chacha20-ietf-poly1305"}}) {
    const std::string method = m.method;
    cases.push_back({.name = std::string("ShadowsocksV2ray") + m.name,
                     .entry = [method](const Setting&) { return ShadowsocksEntry(method); },
                     .peer = [method](const Setting& s) { return V2rayShadowsocks(s, method); },
                     .resolves = true});
  }
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Peers, ServerPeersInterop, ::testing::ValuesIn(Cases()),
                         [](const ::testing::TestParamInfo<PeerCase>& i) { return i.param.name; });

}  // namespace
}  // namespace tarsel::listener
