// A real NerovikCore whose Trojan lines ask for ECH: the list comes from the HTTPS record unbound
// serves (through the core's resolver for proxy server names), from "query-server-name"'s
// record, or from the entry itself. The engine's ECH test server in this process opens the inner
// hello and answers the request behind the Trojan header with the names it saw.
#include <gtest/gtest.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <nlohmann/json.hpp>
#include <thread>

#include "bridge/test_client.h"
#include "common/convert/base64.h"
#include "common/net/conn/run_for_test.h"
#include "component/tls/server/conn.h"
#include "component/tls/server/ech.h"
#include "component/tls/server/ech_test_keys.h"
#include "support/ports.h"
#include "support/temp_dir.h"
#include "support/unbound_server.h"

namespace tarsel::bridge {
namespace {

namespace asio = boost::asio;
namespace nc = common::net::conn;
namespace tls_server = component::tls::server;
using nerovik::testing::FreePort;
using nerovik::testing::Shell;
using nerovik::testing::TempDir;
using nerovik::testing::WaitTcpListening;
using testing::CoreClient;
using testing::Json;
using testing::LinesClientConfig;
using testing::StartWithConfig;
using EchBytes = std::vector<uint8_t>;

constexpr char kEchPublicName[] = "public.ech-e2e.test";

using EchSiteKeys = tls_server::testing::EchTestKeys;

// One configuration (id 3, X25519, HKDF-SHA256, AES-128-GCM) for kEchPublicName.
EchSiteKeys MakeEchSiteKeys() {
  return tls_server::testing::MakeEchTestKeys(3, kEchPublicName);
}

// The ECH test server on its own thread: for each connection it opens the inner hello when its
// key does, completes the handshake, reads the Trojan header and the HTTP request behind it, and
// answers "outer=<name> inner=<name>" ("inner=-" when the hello stayed closed).
class EchTrojanSite {
 public:
  explicit EchTrojanSite(EchSiteKeys keys) : keys_(std::move(keys)) {
    asio::co_spawn(ioc_, Accept(), asio::detached);
    thread_ = std::thread([this] { ioc_.run(); });
  }
  ~EchTrojanSite() {
    ioc_.stop();
    thread_.join();
  }
  uint16_t Port() const { return port_; }

 private:
  nc::Task<void> Accept() {
    for (;;) {
      auto [ec, socket] = co_await acceptor_.async_accept(asio::as_tuple(asio::use_awaitable));
      if (ec) co_return;
      asio::co_spawn(ioc_, Serve(std::make_shared<nc::TcpConn>(std::move(socket))), asio::detached);
    }
  }

  nc::Task<void> Serve(nc::ConnPtr raw) {
    tls_server::Conn conn(raw);
    auto message = co_await conn.ReadClientHello();
    if (!message) co_return;
    auto outer = tls_server::ParseClientHello(*message);
    if (!outer) co_return;
    auto opened = tls_server::OpenEch(*outer, *message, {keys_.key});
    const EchBytes answered = opened ? opened->inner : *message;
    auto hello = tls_server::ParseClientHello(answered);
    if (!hello) co_return;
    tls_server::EchAnswer answer;
    answer.accepted = opened.has_value();
    if (!opened) answer.retry_configs = keys_.list;
    if (co_await conn.Handshake(*hello, answered, tls_server::testing::SelfSignedTestCredential(),
                                answer))
      co_return;
    std::string in;
    std::vector<uint8_t> buf(4096);
    while (in.find("\r\n\r\n", 60) == std::string::npos) {
      nc::IoResult r = co_await conn.Read(buf);
      in.append(buf.begin(), buf.begin() + static_cast<ptrdiff_t>(r.n));
      if (r.err) co_return;
    }
    const std::string body = std::string("outer=") + outer->server_name +
                             " inner=" + (opened ? hello->server_name : "-");
    const std::string response =
        "HTTP/1.0 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    co_await conn.Write(nc::Bytes(response));
    conn.Close();
  }

  EchSiteKeys keys_;
  asio::io_context ioc_;
  asio::ip::tcp::acceptor acceptor_{ioc_, {asio::ip::address_v4::loopback(), 0}};
  uint16_t port_ = acceptor_.local_endpoint().port();
  std::thread thread_;
};

TEST(EchE2E, TrojanLinesOfTheCoreHideTheirNameWithTheListTheyAreGiven) {
  const EchSiteKeys keys = MakeEchSiteKeys();
  const std::string list = common::convert::EncodeBase64(
      common::convert::kStdEncoding, std::string(keys.list.begin(), keys.list.end()));
  nerovik::testing::UnboundServer unbound(
      "  local-zone: \"ech-e2e.test.\" static\n"
      "  local-data: \"secret.ech-e2e.test. 300 IN HTTPS 1 . alpn=h2 ech=" +
      list +
      "\"\n"
      "  local-data: \"front.ech-e2e.test. 300 IN HTTPS 1 . ech=" +
      list + "\"\n");
  ASSERT_TRUE(unbound.Ready());
  EchTrojanSite site(keys);

  struct Line {
    std::string name;
    std::string sni;
    Json ech_opts;
    std::string answer;
  };
  const std::vector<Line> lines = {
      {"record of its name", "secret.ech-e2e.test", Json{{"enable", true}},
       "outer=public.ech-e2e.test inner=secret.ech-e2e.test"},
      {"record of query-server-name", "hidden.ech-e2e.test",
       Json{{"enable", true}, {"query-server-name", "front.ech-e2e.test"}},
       "outer=public.ech-e2e.test inner=hidden.ech-e2e.test"},
      {"list of its own", "unlisted.ech-e2e.test", Json{{"enable", true}, {"config", list}},
       "outer=public.ech-e2e.test inner=unlisted.ech-e2e.test"},
      {"ech off", "secret.ech-e2e.test", Json{{"enable", false}},
       "outer=secret.ech-e2e.test inner=-"},
  };
  Json proxies = Json::array();
  for (const Line& line : lines) {
    proxies.push_back(Json{{"name", line.name},
                           {"type", "trojan"},
                           {"server", "127.0.0.1"},
                           {"port", site.Port()},
                           {"password", "ech-e2e-secret"},
                           {"sni", line.sni},
                           {"skip-cert-verify", true},
                           {"client-fingerprint", "chrome"},
                           {"ech-opts", line.ech_opts}});
  }
  const std::string nameserver = "127.0.0.1:" + std::to_string(unbound.Port());
  Json config = LinesClientConfig(FreePort(), proxies);
  const uint16_t mixed = config["mixed-port"].get<uint16_t>();
  config["dns"] = Json{{"enable", true},
                       {"nameserver", Json::array({nameserver})},
                       {"proxy-server-nameserver", Json::array({nameserver})}};
  TempDir home("ech-e2e-client");
  CoreClient client(NEROVIK_CORE_PATH);
  ASSERT_TRUE(client.Connected());
  ASSERT_EQ(StartWithConfig(client, home.Path(), config), "");
  ASSERT_TRUE(WaitTcpListening(mixed));
  for (const Line& line : lines) {
    SCOPED_TRACE(line.name);
    EXPECT_EQ(
        client.Call("changeProxy", Json{{"group-name", "Lines"}, {"proxy-name", line.name}}.dump())
            .get<std::string>(),
        "");
    EXPECT_EQ(Shell("curl -s -m 15 --socks5-hostname 127.0.0.1:" + std::to_string(mixed) +
                    " http://127.0.0.1:9/"),
              line.answer);
  }
  EXPECT_EQ(client.Call("stopListener"), true);
}

}  // namespace
}  // namespace tarsel::bridge
