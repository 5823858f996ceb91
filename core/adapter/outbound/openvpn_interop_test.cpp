// The OpenVPN outbound against Debian's openvpn server in a namespace of the test: nginx in
// that namespace is reached on the server's tunnel address through the adapter's stack, over
// both transports with each cipher family and protection; an IPv6 tunnel address, a long push
// reply and dnsmasq behind the server through "remote-dns-resolve"; concurrent first dials
// share one bring-up; the debug log names no secret.
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <deque>
#include <random>

#include <signal.h>

#include "adapter/outbound/openvpn.h"
#include "adapter/outbound/plain_name_servers_for_test.h"
#include "common/net/conn/errors.h"
#include "common/net/conn/run_for_test.h"
#include "log/log.h"
#include "support/nginx_server.h"
#include "transport/openvpn/openvpn_server_for_test.h"

namespace tarsel::adapter::outbound {
namespace {

namespace asio = boost::asio;
namespace conn = common::net::conn;
namespace nt = nerovik::testing;
namespace ovpn = transport::openvpn;

constexpr char kOpenVPNPassword[] = "adapter-test-password";

struct Case {
  const char* name;
  bool udp;
  ovpn::Protection protection;
  const char* cipher;
};

void PrintTo(const Case& c, std::ostream* os) {
  *os << c.name;
}

// The server, nginx in its namespace (on every address there, so on 10.8.0.1 once the tunnel
// device is up) and the adapter's option for them.
struct Site {
  nt::TempDir dir{"nv-openvpn-adapter"};
  std::optional<nt::NetNamespace> ns;
  nt::PeerProcess server;
  std::optional<nt::NginxServer> nginx;
  std::vector<uint8_t> file;
  OpenVPNOption option;
  std::vector<std::string> server_args;
  size_t file_size = 700 * 1024;
  // Lines for nginx's server block, e.g. a rate limit that makes a download last.
  std::string nginx_locations;

  void Start(const Case& c, std::vector<std::string> extra = {}) {
    ovpn::MakeCA(dir);
    ns.emplace("ovpnad");
    const auto link = ns->LinkToHost();
    ovpn::ClientConfig keys;
    std::vector<std::string> args =
        ovpn::ServerArgs(dir, link.inside_ip, c.udp, c.protection, false, keys);
    args.insert(args.end(), extra.begin(), extra.end());
    server_args = args;
    server = ns->Start(args, {dir.File("server.out"), {}});
    ASSERT_TRUE(server.Started());
    ASSERT_TRUE(ovpn::WaitServerUp(dir)) << ovpn::Slurp(dir.File("server.log"));
    std::mt19937 rng(7);
    file.resize(file_size);
    for (auto& b : file)
      b = static_cast<uint8_t>(rng());
    dir.Write("file", std::string(file.begin(), file.end()));
    {
      nt::NetNamespace::Entered inside(*ns);
      nginx.emplace(
          nt::NginxOptions{.root = dir.Path(), .locations = nginx_locations, .host = "0.0.0.0"});
      ASSERT_TRUE(nginx->Ready()) << nginx->ErrorLog();
    }
    option.Name = "ovpn";
    option.Server = link.inside_ip;
    option.Port = 1194;
    option.Proto = c.udp ? "udp" : "tcp";
    option.DataCiphers = {c.cipher};
    option.Auth = "SHA256";
    option.CA = ovpn::Slurp(dir.File("ca.crt"));
    option.Cert = ovpn::Slurp(dir.File("client.crt"));
    option.Key = ovpn::Slurp(dir.File("client.key"));
    option.TLSAuth = keys.TLSAuth;
    option.KeyDirection = keys.KeyDirection;
    option.TLSCrypt = keys.TLSCrypt;
    option.TLSCryptV2 = keys.TLSCryptV2;
  }
};

// A destination by IP address, or by name when `host` is not one.
std::shared_ptr<constant::Metadata> To(const std::string& host, uint16_t port) {
  auto m = std::make_shared<constant::Metadata>();
  m->NetWork = constant::TCP;
  boost::system::error_code not_ip;
  const auto ip = asio::ip::make_address(host, not_ip);
  if (not_ip)
    m->Host = host;
  else
    m->DstIP = ip;
  m->DstPort = port;
  return m;
}

// GET /file from nginx on `host` behind the server; the body, or why there is none.
conn::Task<Result<std::vector<uint8_t>>> Fetch(
    std::shared_ptr<OpenVPN> proxy, uint16_t port, std::string host = "10.8.0.1",
    std::chrono::seconds limit = std::chrono::seconds(30)) {
  auto c = co_await proxy->DialContext(context::Context::Background(), To(host, port));
  if (!c) co_return c.error();
  (*c)->SetDeadline(conn::Clock::now() + limit);
  const std::string request = "GET /file HTTP/1.0\r\nHost: " + host + "\r\n\r\n";
  conn::IoResult w = co_await (*c)->Write(conn::Bytes(request));
  if (w.err) co_return w.err;
  std::vector<uint8_t> response, buf(32 * 1024);
  for (;;) {
    conn::IoResult r = co_await (*c)->Read(buf);
    response.insert(response.end(), buf.begin(), buf.begin() + static_cast<ptrdiff_t>(r.n));
    if (r.err) break;
  }
  (*c)->Close();
  const std::string separator = "\r\n\r\n";
  auto body = std::search(response.begin(), response.end(), separator.begin(), separator.end());
  if (body == response.end()) co_return Error::New("no HTTP response");
  co_return std::vector<uint8_t>(body + 4, response.end());
}

bool Unavailable(std::string& why) {
  why = nt::NetNamespace::Unavailable();
  if (why.empty() && (nt::FindProgram("openvpn").empty() || nt::FindProgram("nginx").empty()))
    why = "openvpn or nginx is not installed";
  return !why.empty();
}

class OpenVPNAdapterInterop : public ::testing::TestWithParam<Case> {};

TEST_P(OpenVPNAdapterInterop, DownloadFromNginxBehindTheServerArrivesWhole) {
  std::string why;
  if (Unavailable(why)) GTEST_SKIP() << why;
  Site site;
  ASSERT_NO_FATAL_FAILURE(site.Start(GetParam()));
  auto proxy = NewOpenVPN(site.option);
  ASSERT_TRUE(proxy) << proxy.error().text();
  asio::io_context ioc;
  auto body = conn::RunTask(ioc, [&]() -> conn::Task<Result<std::vector<uint8_t>>> {
    auto fetched = co_await Fetch(*proxy, site.nginx->Port());
    // The tunnel's tasks keep the loop running until the adapter closes.
    (*proxy)->Close();
    co_return fetched;
  }());
  ASSERT_TRUE(body) << body.error().text() << ovpn::Slurp(site.dir.File("server.log"));
  EXPECT_TRUE(*body == site.file) << body->size();
}

std::vector<Case> Cases() {
  static std::deque<std::string> names;
  std::vector<Case> out;
  for (const ovpn::PeerCombination& p : ovpn::PeerCombinations()) {
    // Every protection with GCM, every cipher with the plain channel.
    if (p.protection != ovpn::Protection::kNone && std::string(p.cipher) != "AES-256-GCM") continue;
    names.push_back(p.name);
    out.push_back(Case{names.back().c_str(), p.udp, p.protection, p.cipher});
  }
  return out;
}

INSTANTIATE_TEST_SUITE_P(Peers, OpenVPNAdapterInterop, ::testing::ValuesIn(Cases()),
                         [](const ::testing::TestParamInfo<Case>& info) {
                           return std::string(info.param.name);
                         });

// One server with an IPv6 pool, 150 pushed routes (more than one push reply holds, so the
// server continues it) and dnsmasq on its tunnel address: nginx answers on both tunnel
// addresses and by a name that only dnsmasq knows, and the handshake line lists every route.
TEST(OpenVPNAdapterBringUp, IPv6LongPushReplyAndNamesResolvedThroughTheTunnel) {
  std::string why;
  if (Unavailable(why)) GTEST_SKIP() << why;
  if (nt::FindProgram("dnsmasq").empty()) GTEST_SKIP() << "dnsmasq is not installed";
  std::vector<std::string> extra = {"--server-ipv6", "fd00:8::/64"};
  std::vector<std::string> routes;
  for (int i = 0; i < 150; ++i) {
    const std::string net =
        "10." + std::to_string(100 + i / 100) + "." + std::to_string(i % 100) + ".0";
    routes.push_back(net + "/24");
    extra.insert(extra.end(), {"--push", "route " + net + " 255.255.255.0"});
  }
  Site site;
  const Case c{"Udp", true, ovpn::Protection::kTLSCrypt, "AES-256-GCM"};
  ASSERT_NO_FATAL_FAILURE(site.Start(c, extra));
  std::optional<nt::NginxServer> nginx6;
  nt::PeerProcess dnsmasq;
  {
    nt::NetNamespace::Entered inside(*site.ns);
    nginx6.emplace(nt::NginxOptions{.root = site.dir.Path(), .host = "[::]"});
    ASSERT_TRUE(nginx6->Ready()) << nginx6->ErrorLog();
  }
  dnsmasq =
      site.ns->Start({"dnsmasq", "--no-daemon", "--no-resolv", "--no-hosts",
                      "--conf-file=/dev/null", "--listen-address=10.8.0.1", "--bind-interfaces",
                      "--user=root", "--port=53", "--address=/web.ovpn.test/10.8.0.1",
                      "--log-queries", "--log-facility=" + site.dir.File("queries.log")},
                     {site.dir.File("dnsmasq.out"), {}});
  ASSERT_TRUE(dnsmasq.Started());
  PlainNameServersForTest plain_name_servers;
  site.option.RemoteDnsResolve = true;
  site.option.Dns = {"10.8.0.1"};
  auto proxy = NewOpenVPN(site.option);
  ASSERT_TRUE(proxy) << proxy.error().text();
  log::SetLevel(log::DEBUG);
  auto events = log::Subscribe();
  asio::io_context ioc;
  struct Fetched {
    Result<std::vector<uint8_t>> v4 = Error::New("not run"), v6 = v4, by_name = v4;
  };
  auto fetched = conn::RunTask(ioc, [&]() -> conn::Task<Fetched> {
    Fetched f;
    f.v4 = co_await Fetch(*proxy, site.nginx->Port());
    f.v6 = co_await Fetch(*proxy, nginx6->Port(), "fd00:8::1");
    // dnsmasq only starts answering once the tunnel device has its address.
    for (int attempt = 0; attempt < 5; ++attempt) {
      f.by_name = co_await Fetch(*proxy, site.nginx->Port(), "web.ovpn.test");
      if (f.by_name) break;
    }
    (*proxy)->Close();
    co_return f;
  }());
  std::string handshake_line;
  while (auto event = events->ReceiveFor(std::chrono::milliseconds(300)))
    if (event->Payload.find("[OpenVPN](ovpn) handshake complete: ") == 0)
      handshake_line = event->Payload;
  log::UnSubscribe(events);
  const std::string log = ovpn::Slurp(site.dir.File("server.log"));
  ASSERT_TRUE(fetched.v4) << fetched.v4.error().text() << log;
  EXPECT_TRUE(*fetched.v4 == site.file);
  ASSERT_TRUE(fetched.v6) << fetched.v6.error().text() << log;
  EXPECT_TRUE(*fetched.v6 == site.file);
  ASSERT_TRUE(fetched.by_name) << fetched.by_name.error().text()
                               << ovpn::Slurp(site.dir.File("dnsmasq.out"));
  EXPECT_TRUE(*fetched.by_name == site.file);
  EXPECT_NE(ovpn::Slurp(site.dir.File("queries.log")).find("web.ovpn.test"), std::string::npos);
  EXPECT_NE(handshake_line.find("fd00:8::"), std::string::npos) << handshake_line;
  for (const std::string& route : routes)
    EXPECT_NE(handshake_line.find(route), std::string::npos) << route << "\n" << handshake_line;
  // The server had to continue its reply to fit them all.
  EXPECT_NE(log.find("push-continuation"), std::string::npos);
}

// Four first dials at once: one handshake serves them all; a user name and password reach
// the server but no log line.
TEST(OpenVPNAdapterBringUp, ConcurrentFirstDialsShareOneBringUpAndLogNoSecret) {
  std::string why;
  if (Unavailable(why)) GTEST_SKIP() << why;
  Site site;
  const Case c{"Udp", true, ovpn::Protection::kTLSCrypt, "AES-256-GCM"};
  ASSERT_NO_FATAL_FAILURE(
      site.Start(c, {"--script-security", "2", "--auth-user-pass-verify", "/bin/true", "via-env"}));
  site.option.Username = "user";
  site.option.Password = kOpenVPNPassword;
  auto proxy = NewOpenVPN(site.option);
  ASSERT_TRUE(proxy);
  log::SetLevel(log::DEBUG);
  auto events = log::Subscribe();
  asio::io_context ioc;
  const uint16_t port = site.nginx->Port();
  auto bodies = conn::RunTask(ioc, [&]() -> conn::Task<std::vector<Result<std::vector<uint8_t>>>> {
    auto done = std::make_shared<std::vector<std::optional<Result<std::vector<uint8_t>>>>>(4);
    auto ex = co_await asio::this_coro::executor;
    for (size_t i = 0; i < done->size(); ++i)
      asio::co_spawn(
          ex,
          [](std::shared_ptr<OpenVPN> p, uint16_t port, auto done, size_t i) -> conn::Task<void> {
            auto body = co_await Fetch(p, port);
            (*done)[i] = std::move(body);
          }(*proxy, port, done, i),
          asio::detached);
    std::vector<Result<std::vector<uint8_t>>> out;
    for (auto& slot : *done) {
      while (!slot) {
        asio::steady_timer t(ex, std::chrono::milliseconds(20));
        co_await t.async_wait(asio::use_awaitable);
      }
      out.push_back(std::move(*slot));
    }
    (*proxy)->Close();
    co_return out;
  }());
  for (auto& b : bodies) {
    ASSERT_TRUE(b) << b.error().text();
    EXPECT_TRUE(*b == site.file);
  }
  EXPECT_EQ((*proxy)->BringUps(), 1);
  bool handshake_line = false;
  while (auto event = events->ReceiveFor(std::chrono::milliseconds(300))) {
    EXPECT_EQ(event->Payload.find(kOpenVPNPassword), std::string::npos) << event->Payload;
    if (event->Payload.find("[OpenVPN](ovpn) handshake complete: prefixes=[10.8.0.") == 0)
      handshake_line = true;
  }
  log::UnSubscribe(events);
  EXPECT_TRUE(handshake_line);
}

// A server that stops with explicit-exit-notify ends the tunnel with the server's reason; the
// next dial makes a new tunnel with a new handshake.
TEST(OpenVPNAdapterBringUp, ServerExitEndsTheTunnelAndTheNextDialHandshakesAgain) {
  std::string why;
  if (Unavailable(why)) GTEST_SKIP() << why;
  Site site;
  const Case c{"Udp", true, ovpn::Protection::kNone, "AES-256-GCM"};
  ASSERT_NO_FATAL_FAILURE(site.Start(c, {"--explicit-exit-notify", "1"}));
  auto proxy = NewOpenVPN(site.option);
  ASSERT_TRUE(proxy);
  auto events = log::Subscribe();
  asio::io_context ioc;
  const uint16_t port = site.nginx->Port();
  std::string terminated_line, all_lines;
  auto second = conn::RunTask(ioc, [&]() -> conn::Task<Result<std::vector<uint8_t>>> {
    auto first = co_await Fetch(*proxy, port);
    EXPECT_TRUE(first) << first.error().text();
    site.server.Stop();
    auto ex = co_await asio::this_coro::executor;
    for (int i = 0; i < 100 && terminated_line.empty(); ++i) {
      asio::steady_timer t(ex, std::chrono::milliseconds(100));
      co_await t.async_wait(asio::use_awaitable);
      while (auto event = events->ReceiveFor(std::chrono::milliseconds(0)))
        if (all_lines += event->Payload + "\n";
            event->Payload.find("openvpn server terminated the control session") !=
            std::string::npos)
          terminated_line = event->Payload;
    }
    site.server = site.ns->Start(site.server_args, {site.dir.File("server2.out"), {}});
    for (int i = 0;
         i < 100 &&
         ovpn::Slurp(site.dir.File("server.log")).find("Initialization Sequence Completed") ==
             std::string::npos;
         ++i) {
      asio::steady_timer t(ex, std::chrono::milliseconds(100));
      co_await t.async_wait(asio::use_awaitable);
    }
    auto again = co_await Fetch(*proxy, port);
    (*proxy)->Close();
    co_return again;
  }());
  log::UnSubscribe(events);
  EXPECT_NE(terminated_line.find("[OpenVPN](ovpn) OpenVPN link closed while reading packet"),
            std::string::npos)
      << all_lines;
  ASSERT_TRUE(second) << second.error().text();
  EXPECT_TRUE(*second == site.file);
  EXPECT_EQ((*proxy)->BringUps(), 2);
}

// The server renegotiates every 10 s while a download rate-limited to last about a minute runs
// through the adapter: it arrives whole across at least three renegotiations, over UDP and TCP.
// Slow: registered with label "slow".
TEST(OpenVPNAdapterBringUp, DISABLED_DownloadArrivesWholeAcrossThreeRenegotiations) {
  std::string why;
  if (Unavailable(why)) GTEST_SKIP() << why;
  for (bool udp : {true, false}) {
    SCOPED_TRACE(udp ? "udp" : "tcp");
    Site site;
    // 7.5 MiB at 128 KiB/s: about 60 s.
    site.file_size = 7680 * 1024;
    site.nginx_locations = "location = /file { limit_rate 128k; }";
    const Case c{"Reneg", udp, ovpn::Protection::kTLSCrypt, "AES-256-GCM"};
    ASSERT_NO_FATAL_FAILURE(site.Start(c, {"--reneg-sec", "10"}));
    auto proxy = NewOpenVPN(site.option);
    ASSERT_TRUE(proxy) << proxy.error().text();
    asio::io_context ioc;
    const uint16_t port = site.nginx->Port();
    const auto started = std::chrono::steady_clock::now();
    auto body = conn::RunTask(ioc, [&]() -> conn::Task<Result<std::vector<uint8_t>>> {
      auto fetched = co_await Fetch(*proxy, port, "10.8.0.1", std::chrono::seconds(120));
      (*proxy)->Close();
      co_return fetched;
    }());
    const auto took = std::chrono::steady_clock::now() - started;
    const std::string log = ovpn::Slurp(site.dir.File("server.log"));
    ASSERT_TRUE(body) << body.error().text() << log;
    EXPECT_TRUE(*body == site.file) << body->size();
    EXPECT_GE(took, std::chrono::seconds(50));
    size_t resets = 0;
    for (size_t at = log.find("TLS: soft reset"); at != std::string::npos;
         at = log.find("TLS: soft reset", at + 1))
      ++resets;
    EXPECT_GE(resets, 3u) << log;
  }
}

// "ping-restart" 30 with the server paused (SIGSTOP): the watchdog's warning comes between one
// and two periods after the server's last packet, and once the server runs again the next dial
// makes a new tunnel. Slow: registered with label "slow".
TEST(OpenVPNAdapterBringUp, DISABLED_PingRestartAfterTheServerFallsSilent) {
  std::string why;
  if (Unavailable(why)) GTEST_SKIP() << why;
  Site site;
  const Case c{"Udp", true, ovpn::Protection::kNone, "AES-256-GCM"};
  ASSERT_NO_FATAL_FAILURE(site.Start(c));
  site.option.PingRestart = 30;
  auto proxy = NewOpenVPN(site.option);
  ASSERT_TRUE(proxy);
  auto events = log::Subscribe();
  asio::io_context ioc;
  const uint16_t port = site.nginx->Port();
  std::chrono::steady_clock::duration warned_after{};
  std::string warning;
  auto again = conn::RunTask(ioc, [&]() -> conn::Task<Result<std::vector<uint8_t>>> {
    auto first = co_await Fetch(*proxy, port);
    EXPECT_TRUE(first) << first.error().text();
    ::kill(site.server.Pid(), SIGSTOP);
    const auto paused = std::chrono::steady_clock::now();
    auto ex = co_await asio::this_coro::executor;
    while (warning.empty() &&
           std::chrono::steady_clock::now() - paused < std::chrono::seconds(75)) {
      asio::steady_timer t(ex, std::chrono::milliseconds(200));
      co_await t.async_wait(asio::use_awaitable);
      while (auto event = events->ReceiveFor(std::chrono::milliseconds(0)))
        if (event->Payload.find("[OpenVPN](ovpn) ping-restart timeout: no packet received for ") ==
            0) {
          warning = event->Payload;
          warned_after = std::chrono::steady_clock::now() - paused;
        }
    }
    ::kill(site.server.Pid(), SIGCONT);
    auto fetched = co_await Fetch(*proxy, port);
    (*proxy)->Close();
    co_return fetched;
  }());
  log::UnSubscribe(events);
  ASSERT_FALSE(warning.empty());
  EXPECT_GE(warned_after, std::chrono::seconds(30)) << warning;
  EXPECT_LE(warned_after, std::chrono::seconds(62)) << warning;
  ASSERT_TRUE(again) << again.error().text();
  EXPECT_TRUE(*again == site.file);
  EXPECT_EQ((*proxy)->BringUps(), 2);
}

}  // namespace
}  // namespace tarsel::adapter::outbound
