// Real clients (curl, dig, a WebSocket client) reach real servers (nginx, dnsmasq, a Python
// WebSocket echo server) through the manager's port listeners, typed entries and tunnels, the
// real tunnel and DIRECT.
#include <fstream>
#include <optional>
#include <thread>

#include <gtest/gtest.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket.hpp>

#include "adapter/inbound/policy.h"
#include "adapter/outbound/direct.h"
#include "adapter/proxy.h"
#include "component/resolver/resolver.h"
#include "listener/listener.h"
#include "listener/parse.h"
#include "support/dnsmasq_server.h"
#include "support/nginx_server.h"
#include "support/peer_process.h"
#include "support/ports.h"
#include "support/temp_dir.h"
#include "tunnel/direct_tunnel_for_test.h"
#include "tunnel/fakes_for_test.h"
#include "tunnel/tunnel.h"

namespace tarsel::listener {
namespace {

namespace asio = boost::asio;
namespace engine = ::tarsel::tunnel;
using nerovik::testing::DnsmasqServer;
using nerovik::testing::FreePort;
using nerovik::testing::NginxOptions;
using nerovik::testing::NginxServer;
using nerovik::testing::PeerProcess;
using nerovik::testing::Shell;
using nerovik::testing::TempDir;
using nerovik::testing::WaitTcpListening;

const std::string kHello = "hello through the listeners\n";
constexpr size_t kSlowSize = 1 << 20;  // served at 512 KiB/s: a download of about 2 s

common::structure::Value Entry(const std::string& yaml) {
  auto v = common::structure::FromYAML(yaml);
  EXPECT_TRUE(v) << v.error().text();
  return *v;
}

std::shared_ptr<constant::InboundListener> Parse(const std::string& yaml) {
  auto l = ParseListener(Entry(yaml));
  EXPECT_TRUE(l) << l.error().text();
  return *l;
}

class ListenerInteropTest : public ::testing::Test {
 protected:
  void SetUp() override {
    adapter::inbound::SetAllowedIPs(
        {*adapter::inbound::ParsePrefix("0.0.0.0/0"), *adapter::inbound::ParsePrefix("::/0")});
    dir_.Write("hello.txt", kHello);
    dir_.Write("slow.bin", std::string(kSlowSize, 's'));
    nginx_.emplace(
        NginxOptions{.root = dir_.Path(), .locations = "location /slow.bin { limit_rate 512k; }"});
    ASSERT_TRUE(nginx_->Ready()) << nginx_->ErrorLog();
    web_port_ = nginx_->Port();

    engine::testing::RouteEverythingDirect(*tunnel_, stats_, ioc_.get_executor());
    for (int i = 0; i < 2; ++i)
      threads_.emplace_back([this] { ioc_.run(); });
  }
  void TearDown() override {
    manager_.Close();
    work_.reset();
    ioc_.stop();
    for (auto& t : threads_)
      t.join();
  }

  std::string Url(const std::string& path, const std::string& host = "localhost") {
    return "http://" + host + ":" + std::to_string(web_port_) + path;
  }

  // curl's output for the URL with the given proxy options.
  std::string Curl(const std::string& options, const std::string& url) {
    return Shell("curl -4 -s -S --max-time 10 " + options + " '" + url + "' 2>&1");
  }

  TempDir dir_{"nv-listeners"};
  uint16_t web_port_ = 0;
  std::optional<NginxServer> nginx_;
  // Outlives the io_context: relays still pending when it is destroyed count into it.
  engine::statistic::Manager stats_;
  asio::io_context ioc_;
  asio::executor_work_guard<asio::io_context::executor_type> work_ = asio::make_work_guard(ioc_);
  std::vector<std::thread> threads_;
  std::shared_ptr<engine::Tunnel> tunnel_ = std::make_shared<engine::Tunnel>();
  Manager manager_{ioc_.get_executor()};
};

TEST_F(ListenerInteropTest, CurlReachesNginxThroughEveryPortAndProtocol) {
  const int http = FreePort(), socks = FreePort(), mixed = FreePort();
  manager_.ReCreateHTTP(http, tunnel_);
  manager_.ReCreateSocks(socks, tunnel_);
  manager_.ReCreateMixed(mixed, tunnel_);
  const Ports ports = manager_.GetPorts();
  EXPECT_EQ(ports.Port, http);
  EXPECT_EQ(ports.SocksPort, socks);
  EXPECT_EQ(ports.MixedPort, mixed);

  auto proxy = [](const char* scheme, int port) {
    return std::string(scheme) + "127.0.0.1:" + std::to_string(port);
  };
  std::vector<std::string> cases;
  for (int port : {http, mixed}) {
    cases.push_back("-x " + proxy("http://", port));     // GET
    cases.push_back("-p -x " + proxy("http://", port));  // CONNECT
  }
  for (int port : {socks, mixed}) {
    cases.push_back("--socks4 " + proxy("", port));
    cases.push_back("--socks4a " + proxy("", port));
    cases.push_back("--socks5 " + proxy("", port));
    cases.push_back("--socks5-hostname " + proxy("", port));
  }
  for (const auto& options : cases)
    EXPECT_EQ(Curl(options, Url("/hello.txt")), kHello) << options;
}

TEST_F(ListenerInteropTest, UsersAreAskedForOnTheSameConnectionAndChecked) {
  InboundListeners wanted;
  wanted["guarded"] = Parse("{name: guarded, type: mixed, port: " + std::to_string(FreePort()) +
                            ", users: [{username: alice, password: secret}]}");
  manager_.PatchInboundListeners(wanted, tunnel_, true);
  const std::string address = manager_.RunningInboundListeners()["guarded"]->Address();
  ASSERT_TRUE(address.starts_with("127.0.0.1:")) << "an entry without listen stays local";

  // curl asks without credentials first, is told 407, and retries on the same connection.
  const std::string out = Curl("-v --proxy-anyauth -U alice:secret -x http://" + address +
                                   " -w 'connects=%{num_connects} code=%{http_code}\\n'",
                               Url("/hello.txt"));
  EXPECT_NE(out.find("< HTTP/1.1 407"), std::string::npos) << out;
  EXPECT_NE(out.find("Re-using existing connection"), std::string::npos) << out;
  EXPECT_NE(out.find("connects=1 code=200"), std::string::npos) << out;

  EXPECT_EQ(Curl("-x http://alice:secret@" + address, Url("/hello.txt")), kHello);
  EXPECT_EQ(Curl("--socks5 alice:secret@" + address, Url("/hello.txt")), kHello);
  EXPECT_NE(Curl("--socks5 alice:wrong@" + address, Url("/hello.txt")), kHello);
  EXPECT_NE(Curl("--socks4 " + address, Url("/hello.txt")), kHello);
}

TEST_F(ListenerInteropTest, WebSocketUpgradeIsRelayed) {
  const uint16_t ws_port = FreePort();
  const std::string script = dir_.Write("echo.py",
                                        "import asyncio, sys, websockets\n"
                                        "async def echo(ws, path=None):\n"
                                        "    async for m in ws:\n"
                                        "        await ws.send(m)\n"
                                        "async def main():\n"
                                        "    async with websockets.serve(echo, '127.0.0.1', "
                                        "int(sys.argv[1])):\n"
                                        "        await asyncio.Future()\n"
                                        "asyncio.run(main())\n");
  PeerProcess echo({"/usr/bin/python3", script, std::to_string(ws_port)});
  ASSERT_TRUE(echo.WaitListening(ws_port)) << "needs python3-websockets";
  const int http = FreePort();
  manager_.ReCreateHTTP(http, tunnel_);

  asio::io_context client;
  boost::beast::websocket::stream<asio::ip::tcp::socket> ws(client);
  ws.next_layer().connect({asio::ip::address_v4::loopback(), static_cast<uint16_t>(http)});
  const std::string host = "127.0.0.1:" + std::to_string(ws_port);
  ws.handshake(host, "http://" + host + "/");  // the absolute form a proxy client sends
  ws.write(asio::buffer(std::string("ping over the proxy")));
  boost::beast::flat_buffer reply;
  ws.read(reply);
  EXPECT_EQ(boost::beast::buffers_to_string(reply.data()), "ping over the proxy");
  ws.close(boost::beast::websocket::close_code::normal);
}

TEST_F(ListenerInteropTest, ReapplyingKeepsListenersAndChangingAPortRestartsOnlyThatEntry) {
  const int mixed = FreePort(), a_port = FreePort(), b_port = FreePort();
  auto entries = [&](int b) {
    InboundListeners wanted;
    wanted["a"] = Parse("{name: a, type: mixed, port: " + std::to_string(a_port) + "}");
    wanted["b"] = Parse("{name: b, type: http, port: " + std::to_string(b) + ", users: []}");
    return wanted;
  };
  manager_.ReCreateMixed(mixed, tunnel_);
  manager_.PatchInboundListeners(entries(b_port), tunnel_, true);
  const auto first = manager_.RunningInboundListeners();

  // Two slow downloads, one through the port listener and one through entry "a".
  const std::string out = dir_.File("downloads");
  const std::string cmd =
      "curl -4 -s --max-time 20 -o /dev/null -w '%{http_code} %{size_download}\\n' ";
  std::thread downloads([&] {
    Shell("(" + cmd + "-x http://127.0.0.1:" + std::to_string(mixed) + " '" + Url("/slow.bin") +
          "' & " + cmd + "--socks5-hostname 127.0.0.1:" + std::to_string(a_port) + " '" +
          Url("/slow.bin") + "' & wait) > " + out);
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(500));

  manager_.ReCreateMixed(mixed, tunnel_);
  manager_.PatchInboundListeners(entries(b_port), tunnel_, true);
  auto again = manager_.RunningInboundListeners();
  EXPECT_EQ(again["a"], first.at("a"));
  EXPECT_EQ(again["b"], first.at("b"));

  const int b_moved = FreePort();
  manager_.PatchInboundListeners(entries(b_moved), tunnel_, true);
  auto moved = manager_.RunningInboundListeners();
  EXPECT_EQ(moved["a"], first.at("a"));
  EXPECT_NE(moved["b"], first.at("b"));
  EXPECT_EQ(Curl("-x http://127.0.0.1:" + std::to_string(b_moved), Url("/hello.txt")), kHello);
  EXPECT_NE(Curl("-x http://127.0.0.1:" + std::to_string(b_port), Url("/hello.txt")), kHello);

  downloads.join();
  std::ifstream in(out);
  std::string line;
  int complete = 0;
  while (std::getline(in, line))
    complete += line == "200 " + std::to_string(kSlowSize);
  EXPECT_EQ(complete, 2) << "both downloads ran to their end";
  EXPECT_EQ(manager_.GetPorts().MixedPort, mixed);
}

TEST_F(ListenerInteropTest, FixedTargetTunnelAnswersDigOverUdpAndTcp) {
  const uint16_t local = FreePort();
  DnsmasqServer dnsmasq("listeners.test", "192.0.2.7");
  ASSERT_TRUE(dnsmasq.Ready());
  const uint16_t dns_port = dnsmasq.Port();
  config::Tunnel entry;
  ASSERT_FALSE(entry.UnmarshalText("tcp/udp,127.0.0.1:" + std::to_string(local) +
                                   ",127.0.0.1:" + std::to_string(dns_port)));
  manager_.PatchTunnel({entry}, tunnel_);
  for (const std::string transport : {"+notcp", "+tcp"}) {
    const std::string answer = Shell("dig " + transport + " +short +time=3 +tries=1 -p " +
                                     std::to_string(local) + " @127.0.0.1 listeners.test A 2>&1");
    EXPECT_EQ(answer, "192.0.2.7\n") << transport;
  }
}

}  // namespace
}  // namespace tarsel::listener
