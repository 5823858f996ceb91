// "ssr" entries: what construction refuses, and streams through the test ShadowsocksR server to
// an echo server for every obfuscation with every protocol.
#include "adapter/outbound/ssr.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio/io_context.hpp>
#include <thread>

#include "adapter/outbound/entry_for_test.h"
#include "adapter/outbound/register.h"
#include "adapter/parser.h"
#include "common/net/conn/run_for_test.h"
#include "common/structure/value.h"
#include "context/cancel/context.h"
#include "support/echo_server.h"
#include "support/ssr_server.h"
#include "transport/shadowsocks/core/kdf.h"
#include "transport/ssr/tools/digest.h"

namespace tarsel::adapter::outbound {
namespace {

namespace asio = boost::asio;
namespace nc = common::net::conn;
namespace nt = nerovik::testing;

Result<std::shared_ptr<Proxy>> ParseSsr(const std::string& fields) {
  return ParseEntryForTest(
      R"({"name":"r","type":"ssr","server":"127.0.0.1","port":8388,"password":"pw")" + fields +
      "}");
}

TEST(ShadowSocksROption, ConstructionErrors) {
  struct Case {
    std::string fields, error;
  };
  const std::vector<Case> cases = {
      {R"(,"cipher":"DUMMY","obfs":"plain","protocol":"origin")",
       "DUMMY is not none or a supported stream cipher in ssr"},
      {R"(,"cipher":"aes-128-gcm","obfs":"plain","protocol":"origin")",
       "aes-128-gcm is not none or a supported stream cipher in ssr"},
      {R"(,"cipher":"NONE","obfs":"plain","protocol":"origin")",
       "ssr 127.0.0.1:8388 cipher: NONE initialize error: cipher not supported"},
      {R"(,"cipher":"none","obfs":"HTTP_SIMPLE","protocol":"origin")",
       "ssr 127.0.0.1:8388 initialize obfs error: Obfs HTTP_SIMPLE not supported"},
      {R"(,"cipher":"none","obfs":"plain","protocol":"auth_chain_c")",
       "ssr 127.0.0.1:8388 initialize protocol error: protocol auth_chain_c not supported"},
      {R"(,"cipher":"AES-128-CFB","obfs":"tls1.2_ticket_fastauth","protocol":"auth_chain_b")", ""},
      {R"(,"cipher":"dummy","obfs":"random_head","protocol":"auth_aes128_sha1")", ""},
  };
  for (const auto& c : cases) {
    auto p = ParseSsr(c.fields);
    if (c.error.empty()) {
      ASSERT_TRUE(p.ok()) << c.fields << ": " << p.error().text();
      EXPECT_EQ((*p)->Type(), constant::AdapterType::ShadowsocksR);
      continue;
    }
    ASSERT_FALSE(p.ok()) << c.fields;
    EXPECT_EQ(p.error().text(), c.error);
  }
}

// Writes each of `sizes` bytes through one connection of the adapter and reads them back from
// the echo server before the next.
nc::Task<std::string> Echo(std::shared_ptr<Proxy> p, uint16_t port, std::vector<size_t> sizes) {
  auto metadata = std::make_shared<constant::Metadata>();
  metadata->NetWork = constant::TCP;
  metadata->Host = "localhost";
  metadata->DstPort = port;
  auto c = co_await p->DialContext(context::Context::Background(), metadata);
  if (!c) co_return c.error().text();
  (*c)->SetDeadline(nc::Clock::now() + std::chrono::seconds(10));
  for (size_t size : sizes) {
    std::vector<uint8_t> data(size);
    for (size_t i = 0; i < size; ++i)
      data[i] = static_cast<uint8_t>(i * 7 + i / 251);
    auto w = co_await (*c)->Write(data);
    if (w.err) co_return w.err.text();
    std::vector<uint8_t> buf(size);
    size_t have = 0;
    while (have < buf.size()) {
      auto r = co_await (*c)->Read(std::span(buf).subspan(have));
      if (r.n == 0 && !r.err) co_return std::string("read returned nothing");
      have += r.n;
      if (r.err) co_return r.err.text();
    }
    if (buf != data) co_return "different bytes after " + std::to_string(size);
  }
  (*c)->Close();
  co_return std::string("ok");
}

TEST(ShadowSocksR, EveryObfsWithEveryProtocolReachesTheEchoServer) {
  nt::EchoServer echo;
  asio::io_context ioc;
  const std::vector<std::string> obfs_names = {"plain", "http_simple", "http_post", "random_head",
                                               "tls1.2_ticket_auth"};
  const std::vector<std::string> protocols = {"origin",           "auth_sha1_v4", "auth_aes128_md5",
                                              "auth_aes128_sha1", "auth_chain_a", "auth_chain_b"};
  int round = 0;
  for (const auto& obfs : obfs_names) {
    for (const auto& protocol : protocols) {
      // Ciphers and user parameters take turns so that each meets every layer.
      const std::string cipher = (round % 3 == 0)   ? "none"
                                 : (round % 3 == 1) ? "aes-128-cfb"
                                                    : "aes-256-ctr";
      const bool with_user = round % 2 == 0;
      ++round;
      SCOPED_TRACE(obfs + " " + protocol + " " + cipher);
      nt::SsrServerOptions options;
      options.cipher = cipher;
      options.password = "pw";
      options.obfs = obfs;
      options.protocol = protocol;
      options.users = {{7, "user-key"}};
      nt::SsrServer server(options);
      std::string fields = R"(,"port":)" + std::to_string(server.Port()) + R"(,"cipher":")" +
                           cipher + R"(","obfs":")" + obfs + R"(","protocol":")" + protocol +
                           R"(")";
      if (with_user) fields += R"(,"protocol-param":"7:user-key")";
      auto p = ParseSsr(fields);
      ASSERT_TRUE(p.ok()) << p.error().text();
      // Two connections: the second has the next connection id of the proxy.
      EXPECT_EQ(nc::RunTask(ioc, Echo(*p, echo.Port(), {1, 3000, 70000})), "ok");
      EXPECT_EQ(nc::RunTask(ioc, Echo(*p, echo.Port(), {1500})), "ok");
      EXPECT_TRUE(server.Refusals().empty()) << server.Refusals().front();
    }
  }
}

// A UDP socket on 127.0.0.1 that the test drives by hand.
struct TestUdp {
  int fd = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in addr{};
  TestUdp() {
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    socklen_t len = sizeof addr;
    getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    const timeval limit{.tv_sec = 5, .tv_usec = 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  }
  ~TestUdp() { close(fd); }
  uint16_t Port() const { return ntohs(addr.sin_port); }
  void SendTo(const std::vector<uint8_t>& b, const sockaddr_in& to) const {
    sendto(fd, b.data(), b.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
  }
};

// auth_aes128 datagrams: what the client sends carries the address and its user id; replies
// that do not come from the server are passed over; a reply naming a host is refused.
TEST(ShadowSocksR, DatagramsComeOnlyFromTheServer) {
  TestUdp server;
  TestUdp stranger;
  auto p = ParseSsr(R"(,"port":)" + std::to_string(server.Port()) +
                    R"(,"cipher":"none","obfs":"plain","protocol":"auth_aes128_md5","udp":true)");
  ASSERT_TRUE(p.ok()) << p.error().text();
  const std::vector<uint8_t> key = transport::shadowsocks::core::Kdf("pw", 16);
  // The server's side runs on a thread of its own while the adapter's runs on the test's.
  std::vector<uint8_t> got(2048);
  std::thread serving([&] {
    sockaddr_in client{};
    socklen_t client_len = sizeof client;
    const ssize_t n = recvfrom(server.fd, got.data(), got.size(), 0,
                               reinterpret_cast<sockaddr*>(&client), &client_len);
    got.resize(n > 0 ? static_cast<size_t>(n) : 0);
    auto reply = [&](std::vector<uint8_t> plain) {
      const auto mac = transport::ssr::tools::HmacMD5(key, plain);
      plain.insert(plain.end(), mac.begin(), mac.begin() + 4);
      return plain;
    };
    stranger.SendTo(reply({1, 10, 0, 0, 1, 0, 53, 'f', 'a', 'k', 'e'}), client);
    server.SendTo(reply({3, 1, 'h', 0, 53, 'n', 'o'}), client);
    server.SendTo(reply({1, 10, 0, 0, 1, 0, 53, 'p', 'o', 'n', 'g'}), client);
  });
  auto exchange = [](std::shared_ptr<Proxy> proxy) -> nc::Task<std::vector<std::string>> {
    auto metadata = std::make_shared<constant::Metadata>();
    metadata->NetWork = constant::UDP;
    metadata->DstIP = asio::ip::make_address("127.0.0.1");
    metadata->DstPort = 9;
    auto pc = co_await proxy->ListenPacketContext(context::Context::Background(), metadata);
    if (!pc) co_return std::vector<std::string>{pc.error().text()};
    (*pc)->SetDeadline(nc::Clock::now() + std::chrono::seconds(5));
    const std::vector<uint8_t> ping = {'p', 'i', 'n', 'g'};
    auto w = co_await (*pc)->WriteTo(ping, nc::Addr::Udp(asio::ip::make_address("127.0.0.1"), 9));
    if (w.err) co_return std::vector<std::string>{w.err.text()};
    std::vector<std::string> results;
    std::vector<uint8_t> buf(64);
    for (int i = 0; i < 2; ++i) {
      auto r = co_await (*pc)->ReadFrom(buf);
      results.push_back(r.err ? r.err.text()
                              : r.addr.String() + " " +
                                    std::string(buf.begin(), buf.begin() + static_cast<long>(r.n)));
    }
    (*pc)->Close();
    co_return results;
  };
  asio::io_context ioc;
  const auto results = nc::RunTask(ioc, exchange(*p));
  serving.join();
  EXPECT_EQ(results, (std::vector<std::string>{"parse addr error", "10.0.0.1:53 pong"}));
  ASSERT_EQ(got.size(), 7u + 4 + 4 + 4);
  EXPECT_EQ(std::vector<uint8_t>(got.begin(), got.begin() + 11),
            (std::vector<uint8_t>{1, 127, 0, 0, 1, 0, 9, 'p', 'i', 'n', 'g'}));
}

// Datagrams through the test server to the UDP echo and back, for each protocol and cipher,
// with and without a user of its own.
TEST(ShadowSocksR, DatagramsOfEachProtocolComeBackThroughTheTestServer) {
  nt::EchoServer echo;
  asio::io_context ioc;
  int round = 0;
  for (const std::string protocol : {"origin", "auth_sha1_v4", "auth_aes128_md5",
                                     "auth_aes128_sha1", "auth_chain_a", "auth_chain_b"}) {
    for (const std::string cipher : {"none", "aes-128-cfb", "aes-256-ctr"}) {
      const bool with_user = round++ % 2 == 0;
      SCOPED_TRACE(protocol + " " + cipher + (with_user ? " with user" : ""));
      nt::SsrServerOptions options;
      options.cipher = cipher;
      options.password = "pw";
      options.obfs = "http_simple";
      options.protocol = protocol;
      options.users = {{7, "user-key"}};
      nt::SsrServer server(options);
      std::string fields = R"(,"port":)" + std::to_string(server.Port()) + R"(,"cipher":")" +
                           cipher + R"(","obfs":"http_simple","protocol":")" + protocol +
                           R"(","udp":true)";
      if (with_user) fields += R"(,"protocol-param":"7:user-key")";
      auto p = ParseSsr(fields);
      ASSERT_TRUE(p.ok()) << p.error().text();
      auto exchange = [&](std::shared_ptr<Proxy> proxy) -> nc::Task<std::string> {
        auto metadata = std::make_shared<constant::Metadata>();
        metadata->NetWork = constant::UDP;
        metadata->DstIP = asio::ip::make_address("127.0.0.1");
        metadata->DstPort = echo.Port();
        auto pc = co_await proxy->ListenPacketContext(context::Context::Background(), metadata);
        if (!pc) co_return pc.error().text();
        const nc::Addr to = nc::Addr::Udp(asio::ip::make_address("127.0.0.1"), echo.Port());
        std::string out;
        // UDP may lose a datagram: a few tries, each with its own bytes.
        for (int attempt = 0; attempt < 3 && out.empty(); ++attempt) {
          std::vector<uint8_t> ping(1200, static_cast<uint8_t>('a' + attempt));
          auto w = co_await (*pc)->WriteTo(ping, to);
          if (w.err) co_return w.err.text();
          (*pc)->SetReadDeadline(nc::Clock::now() + std::chrono::seconds(3));
          std::vector<uint8_t> buf(2048);
          auto r = co_await (*pc)->ReadFrom(buf);
          if (r.err) continue;
          buf.resize(r.n);
          out = buf == ping ? r.addr.String() : "answer differs";
        }
        (*pc)->Close();
        co_return out.empty() ? "no answer" : out;
      };
      EXPECT_EQ(nc::RunTask(ioc, exchange(*p)), "127.0.0.1:" + std::to_string(echo.Port()));
      EXPECT_TRUE(server.Refusals().empty()) << server.Refusals().front();
    }
  }
}

}  // namespace
}  // namespace tarsel::adapter::outbound
