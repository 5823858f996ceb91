// Every fingerprint's ClientHello against openssl s_server -trace, which decodes each hello on
// its own: each handshake completes and carries a request, directly and through a
// HelloRetryRequest (a server that only takes P-256).
#include <gtest/gtest.h>

#include <algorithm>
#include <boost/asio/io_context.hpp>
#include <string>
#include <vector>

#include "common/net/conn/run_for_test.h"
#include "common/net/conn/tcp_conn.h"
#include "component/ca/cert_pool.h"
#include "component/tls/fingerprint.h"
#include "support/nginx_server.h"
#include "support/peer_process.h"
#include "support/ports.h"
#include "support/temp_dir.h"

namespace tarsel::component::tls {
namespace {

namespace nc = common::net::conn;

const char* const kNames[] = {"chrome",
                              "firefox",
                              "safari",
                              "ios",
                              "android",
                              "edge",
                              "360",
                              "qq",
                              "chrome120",
                              "firefox120",
                              "safari16",
                              "chrome_psk",
                              "chrome_psk_shuffle",
                              "chrome_padding_psk_shuffle",
                              "chrome_pq",
                              "chrome_pq_psk",
                              "randomized",
                              "random"};

Result<std::string> Get(uint16_t port, ca::TLSConfigPtr config, const ClientHelloPreset& preset,
                        bool* resumed = nullptr) {
  boost::asio::io_context ioc;
  return nc::RunTask(ioc, [&]() -> nc::Task<Result<std::string>> {
    auto tcp = co_await nc::DialTcp({boost::asio::ip::make_address("127.0.0.1"), port});
    if (!tcp) co_return tcp.error();
    auto tls = UClient(*tcp, config, preset);
    context::cancel::ContextPtr no_context;
    if (!tls) co_return tls.error();
    if (Error err = co_await (*tls)->HandshakeContext(no_context)) co_return err;
    if (resumed) *resumed = (*tls)->State().Resumed();
    const std::string request = "GET / HTTP/1.0\r\n\r\n";
    nc::IoResult w = co_await (*tls)->Write(
        std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(request.data()), request.size()));
    if (w.err) co_return w.err;
    std::string response;
    std::vector<uint8_t> buf(4096);
    for (;;) {
      nc::IoResult r = co_await (*tls)->Read(buf);
      response.append(reinterpret_cast<const char*>(buf.data()), r.n);
      if (r.err) {
        if (!Is(r.err, nc::kEOF)) co_return r.err;
        break;
      }
    }
    (*tls)->Close();
    co_return response;
  }());
}

TEST(FingerprintInterop, EveryPresetAgainstOpensslTrace) {
  if (nerovik::testing::FindProgram("openssl").empty()) GTEST_SKIP() << "needs openssl";
  nerovik::testing::TempDir dir("nv-tls-presets");
  const std::string& d = dir.Path();
  dir.Write("ext", "subjectAltName=DNS:test.local\n");
  ASSERT_EQ(std::system(("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes "
                         "-keyout " +
                         d + "/k.pem -out " + d +
                         "/c.pem -subj /CN=test.local "
                         "-days 2 -addext subjectAltName=DNS:test.local >/dev/null 2>&1")
                            .c_str()),
            0);
  auto roots = ca::NewCertPool();
  ASSERT_EQ(ca::AppendCertsFromPEM(roots.get(), dir.Read("c.pem")), 1);

  for (bool retry : {false, true}) {
    SCOPED_TRACE(retry ? "server takes P-256 only" : "server's default groups");
    const uint16_t port = nerovik::testing::FreePort();
    std::vector<std::string> argv = {
        "openssl", "s_server",   "-accept", "127.0.0.1:" + std::to_string(port),
        "-cert",   d + "/c.pem", "-key",    d + "/k.pem",
        "-tls1_3", "-www",       "-trace"};
    if (retry) argv.insert(argv.end(), {"-groups", "P-256"});
    const std::string log = d + (retry ? "/retry.log" : "/trace.log");
    nerovik::testing::PeerProcess server(argv, {.log_file = log, .env = {}});
    ASSERT_TRUE(server.WaitListening(port));
    for (const char* name : kNames) {
      SCOPED_TRACE(name);
      auto [preset, found] = GetFingerprint(name);
      ASSERT_TRUE(found);
      auto config = std::make_shared<ca::TLSConfig>();
      config->ServerName = "test.local";
      config->RootCAs = roots;
      auto response = Get(port, config, preset);
      ASSERT_TRUE(response.ok()) << response.error().text();
      EXPECT_NE(response->find("HTTP/1.0 200 ok"), std::string::npos);
    }
    server.Stop();
    const std::string trace = dir.Read(retry ? "retry.log" : "trace.log");
    size_t hellos = 0;
    for (size_t at = trace.find("ClientHello, Length="); at != std::string::npos;
         at = trace.find("ClientHello, Length=", at + 1))
      ++hellos;
    // With retries every preset that sends no P-256 share says hello twice: all but the two
    // Firefox names and, depending on their draws, "random" and "randomized".
    EXPECT_GE(hellos, std::size(kNames) + (retry ? 14 : 0));
    EXPECT_EQ(trace.find(":error:"), std::string::npos) << trace.substr(0, 4000);
    // The trace walked the browser extensions OpenSSL 3.0 has no names for: certificate
    // compression, record size limit, ALPS and encrypted_client_hello.
    for (const char* code : {"UNKNOWN(27)", "UNKNOWN(28)", "UNKNOWN(17613)", "UNKNOWN(65037)"})
      EXPECT_NE(trace.find(std::string("extension_type=") + code), std::string::npos) << code;
  }
}

// The PSK presets resume with the ticket of their first connection, the PSK extension last.
TEST(FingerprintInterop, PskPresetsResume) {
  if (nerovik::testing::FindProgram("openssl").empty()) GTEST_SKIP() << "needs openssl";
  nerovik::testing::TempDir dir("nv-tls-psk");
  const std::string& d = dir.Path();
  ASSERT_EQ(std::system(("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes "
                         "-keyout " +
                         d + "/k.pem -out " + d +
                         "/c.pem -subj /CN=test.local "
                         "-days 2 -addext subjectAltName=DNS:test.local >/dev/null 2>&1")
                            .c_str()),
            0);
  auto roots = ca::NewCertPool();
  ASSERT_EQ(ca::AppendCertsFromPEM(roots.get(), dir.Read("c.pem")), 1);
  const uint16_t port = nerovik::testing::FreePort();
  nerovik::testing::PeerProcess server(
      {"openssl", "s_server", "-accept", "127.0.0.1:" + std::to_string(port), "-cert", d + "/c.pem",
       "-key", d + "/k.pem", "-tls1_3", "-www"},
      {.log_file = "/dev/null", .env = {}});
  ASSERT_TRUE(server.WaitListening(port));
  for (const char* name : {"chrome_psk", "chrome_padding_psk_shuffle", "chrome", "firefox"}) {
    SCOPED_TRACE(name);
    auto config = std::make_shared<ca::TLSConfig>();
    config->ServerName = "test.local";
    config->RootCAs = roots;
    config->ClientSessionCache = ca::NewLRUClientSessionCache(4);
    const ClientHelloPreset preset = GetFingerprint(name).first;
    bool resumed = true;
    auto first = Get(port, config, preset, &resumed);
    ASSERT_TRUE(first.ok()) << first.error().text();
    EXPECT_FALSE(resumed);
    auto second = Get(port, config, preset, &resumed);
    ASSERT_TRUE(second.ok()) << second.error().text();
    EXPECT_TRUE(resumed);
    EXPECT_NE(second->find("Reused, TLSv1.3"), std::string::npos);
  }
}

// What s_server -trace decoded of the first ClientHello in `trace`: its cipher suites and
// extension types in wire order, GREASE values left out.
struct TracedHello {
  std::vector<uint16_t> suites;
  std::vector<uint16_t> extensions;
};

bool IsGreaseValue(uint16_t v) {
  return (v & 0x0f0f) == 0x0a0a && (v >> 8) == (v & 0xff);
}

TracedHello ReadTracedHello(const std::string& trace) {
  TracedHello out;
  const size_t begin = trace.find("ClientHello, Length=");
  if (begin == std::string::npos) return out;
  const size_t end = std::min(trace.find("Sent Record", begin), trace.size());
  const std::string hello = trace.substr(begin, end - begin);
  const size_t compression = hello.find("compression_methods");
  for (size_t at = hello.find("{0x"); at < compression; at = hello.find("{0x", at + 1)) {
    const uint16_t v = static_cast<uint16_t>(std::stoul(hello.substr(at + 1, 4), nullptr, 16) << 8 |
                                             std::stoul(hello.substr(at + 7, 4), nullptr, 16));
    if (!IsGreaseValue(v)) out.suites.push_back(v);
  }
  static const std::string kType = "extension_type=";
  for (size_t at = hello.find(kType); at != std::string::npos; at = hello.find(kType, at + 1)) {
    const size_t open = hello.find('(', at);
    const uint16_t v = static_cast<uint16_t>(std::stoul(hello.substr(open + 1)));
    if (!IsGreaseValue(v)) out.extensions.push_back(v);
  }
  return out;
}

// Each preset's first ClientHello, as s_server decodes it on its own, has the suites and the
// extensions of the preset's layout (in its order, or as a set where the layout shuffles; the
// PSK extension waits for a ticket, padding for a hello that needs it), and "chrome" settles on
// X25519 although it offers the hybrid share first.
TEST(FingerprintInterop, TraceOfEachHelloMatchesItsLayout) {
  if (nerovik::testing::FindProgram("openssl").empty()) GTEST_SKIP() << "needs openssl";
  nerovik::testing::TempDir dir("nv-tls-layouts");
  const std::string& d = dir.Path();
  ASSERT_EQ(std::system(("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes "
                         "-keyout " +
                         d + "/k.pem -out " + d +
                         "/c.pem -subj /CN=test.local -days 2 "
                         "-addext subjectAltName=DNS:test.local >/dev/null 2>&1")
                            .c_str()),
            0);
  auto roots = ca::NewCertPool();
  ASSERT_EQ(ca::AppendCertsFromPEM(roots.get(), dir.Read("c.pem")), 1);
  for (const char* name : kNames) {
    SCOPED_TRACE(name);
    const auto [preset, found] = GetFingerprint(name);
    ASSERT_TRUE(found);
    auto layout = HelloLayoutOf(preset);
    ASSERT_TRUE(layout.ok()) << layout.error().text();
    const uint16_t port = nerovik::testing::FreePort();
    const std::string log = d + "/" + name + ".log";
    {
      nerovik::testing::PeerProcess server(
          {"openssl", "s_server", "-accept", "127.0.0.1:" + std::to_string(port), "-cert",
           d + "/c.pem", "-key", d + "/k.pem", "-tls1_3", "-www", "-trace"},
          {.log_file = log, .env = {}});
      ASSERT_TRUE(server.WaitListening(port));
      auto config = std::make_shared<ca::TLSConfig>();
      config->ServerName = "test.local";
      config->RootCAs = roots;
      auto response = Get(port, config, preset);
      ASSERT_TRUE(response.ok()) << response.error().text();
      server.Stop();
    }
    const std::string trace = dir.Read(std::string(name) + ".log");
    const TracedHello traced = ReadTracedHello(trace);
    std::vector<uint16_t> suites;
    for (uint16_t s : layout->cipher_suites)
      if (s != handshake::kGrease) suites.push_back(s);
    EXPECT_EQ(traced.suites, suites);
    const bool traced_padding = std::count(traced.extensions.begin(), traced.extensions.end(), 21);
    std::vector<uint16_t> extensions;
    for (const auto& e : layout->extensions) {
      if (e.type == handshake::kGrease || e.type == 41) continue;
      if (e.type == 21 && !traced_padding) continue;
      extensions.push_back(e.type);
    }
    std::vector<uint16_t> seen = traced.extensions;
    if (layout->shuffle_extensions) {
      std::sort(extensions.begin(), extensions.end());
      std::sort(seen.begin(), seen.end());
    }
    EXPECT_EQ(seen, extensions);
    if (std::string(name) == "chrome") {
      const size_t server_hello = trace.find("ServerHello");
      ASSERT_NE(server_hello, std::string::npos);
      EXPECT_EQ(trace.find("NamedGroup: ", server_hello),
                trace.find("NamedGroup: ecdh_x25519 (29)", server_hello));
    }
  }
}

// Every preset also completes TLS 1.2 (ECDHE with an ECDSA certificate, X25519 and P-256) with
// s_server and both versions with nginx.
TEST(FingerprintInterop, EveryPresetSpeaksTls12AndReachesNginx) {
  if (nerovik::testing::FindProgram("openssl").empty()) GTEST_SKIP() << "needs openssl";
  nerovik::testing::TempDir dir("nv-tls-versions");
  const std::string& d = dir.Path();
  ASSERT_EQ(std::system(("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes "
                         "-keyout " +
                         d + "/k.pem -out " + d +
                         "/c.pem -subj /CN=test.local -days 2 "
                         "-addext subjectAltName=DNS:test.local >/dev/null 2>&1")
                            .c_str()),
            0);
  dir.Write("index.html", "preset reached nginx\n");
  auto roots = ca::NewCertPool();
  ASSERT_EQ(ca::AppendCertsFromPEM(roots.get(), dir.Read("c.pem")), 1);
  const uint16_t s_server_port = nerovik::testing::FreePort();
  nerovik::testing::PeerProcess s_server(
      {"openssl", "s_server", "-accept", "127.0.0.1:" + std::to_string(s_server_port), "-cert",
       d + "/c.pem", "-key", d + "/k.pem", "-tls1_2", "-www"},
      {.log_file = d + "/s_server.log", .env = {}});
  ASSERT_TRUE(s_server.WaitListening(s_server_port));
  const uint16_t p256_port = nerovik::testing::FreePort();
  nerovik::testing::PeerProcess p256_server(
      {"openssl", "s_server", "-accept", "127.0.0.1:" + std::to_string(p256_port), "-cert",
       d + "/c.pem", "-key", d + "/k.pem", "-tls1_2", "-groups", "P-256", "-www"},
      {.log_file = d + "/p256.log", .env = {}});
  ASSERT_TRUE(p256_server.WaitListening(p256_port));
  nerovik::testing::NginxServer nginx13({.root = d,
                                         .locations = "ssl_protocols TLSv1.3;",
                                         .certificate = d + "/c.pem",
                                         .key = d + "/k.pem"});
  nerovik::testing::NginxServer nginx12({.root = d,
                                         .locations = "ssl_protocols TLSv1.2;",
                                         .certificate = d + "/c.pem",
                                         .key = d + "/k.pem"});
  ASSERT_TRUE(nginx13.Ready()) << nginx13.ErrorLog();
  ASSERT_TRUE(nginx12.Ready()) << nginx12.ErrorLog();
  struct Server {
    const char* name;
    uint16_t port;
    const char* answer;
  };
  const Server servers[] = {{"s_server TLS 1.2", s_server_port, "Protocol  : TLSv1.2"},
                            {"s_server TLS 1.2, P-256 only", p256_port, "Protocol  : TLSv1.2"},
                            {"nginx TLS 1.3", nginx13.TlsPort(), "preset reached nginx"},
                            {"nginx TLS 1.2", nginx12.TlsPort(), "preset reached nginx"}};
  for (const Server& server : servers) {
    for (const char* name : kNames) {
      SCOPED_TRACE(std::string(server.name) + ", " + name);
      auto config = std::make_shared<ca::TLSConfig>();
      config->ServerName = "test.local";
      config->RootCAs = roots;
      auto response = Get(server.port, config, GetFingerprint(name).first);
      ASSERT_TRUE(response.ok()) << response.error().text();
      EXPECT_NE(response->find(server.answer), std::string::npos) << response->substr(0, 400);
    }
  }
}

}  // namespace
}  // namespace tarsel::component::tls
