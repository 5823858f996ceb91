// "gost-relay" entries: what construction refuses, and streams and datagrams through the test
// relay server to echo servers, built from entries as the configuration gives them.
#include "adapter/outbound/gost_relay.h"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>

#include "adapter/outbound/entry_for_test.h"
#include "adapter/outbound/register.h"
#include "adapter/parser.h"
#include "common/net/conn/run_for_test.h"
#include "common/structure/value.h"
#include "context/cancel/context.h"
#include "log/log.h"
#include "support/echo_server.h"
#include "support/gost_relay_server.h"

namespace tarsel::adapter::outbound {
namespace {

namespace asio = boost::asio;
namespace nc = common::net::conn;
namespace nt = nerovik::testing;

// The fields are pasted behind the type, so they must begin with a comma. The fixed name "relay"
// is the one expected in the error text.
Result<std::shared_ptr<Proxy>> ParseGost(const std::string& fields) {
  return ParseEntryForTest(R"({"name":"relay","type":"gost-relay")" + fields + "}");
}

TEST(GostRelayOption, RefusesEntriesWithoutServerOrPort) {
  // One entry for each refused condition: port below the range, port above it, and an empty
  // server.
  for (const std::string& fields : {std::string(R"(,"server":"127.0.0.1","port":0)"),
                                    std::string(R"(,"server":"127.0.0.1","port":70000)"),
                                    std::string(R"(,"server":"","port":8080)")}) {
    auto p = ParseGost(fields);
    ASSERT_FALSE(p.ok()) << fields;
    EXPECT_EQ(p.error().text(), "gost-relay relay requires a valid server and port");
  }
  auto ok = ParseGost(R"(,"server":"127.0.0.1","port":8080,"udp":true,"mux":true)");
  ASSERT_TRUE(ok.ok()) << ok.error().text();
  EXPECT_EQ((*ok)->Type(), constant::AdapterType::GostRelay);
  // SMUX mirrors the entry's "mux" key, which is set above.
  EXPECT_TRUE((*ok)->ProxyInfo().SMUX);
}

// Credentials that the relay would carry in the clear are warned about; with TLS, or without
// credentials, nothing is said.
TEST(GostRelayOption, WarnsOfCredentialsWithoutTls) {
  struct Case {
    std::string name, fields;
    bool warned;
  };
  const std::vector<Case> cases = {
      {"plain-user", R"(,"username":"u","password":"p")", true},
      {"plain-password", R"(,"password":"p")", true},
      {"tls-user", R"(,"username":"u","password":"p","tls":true)", false},
      {"plain-anonymous", "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Subscribed before the entry is parsed, so the warning can't be logged ahead of the
    // subscription.
    log::Subscription events = log::Subscribe();
    RegisterProxyTypes();
    auto entry = common::structure::FromJSON(R"({"name":")" + c.name +
                                             R"(","type":"gost-relay","server":"127.0.0.1",)"
                                             R"("port":8080)" +
                                             c.fields + "}");
    ASSERT_TRUE(entry.ok());
    ASSERT_TRUE(ParseProxy(*entry).ok());
    // The case name is part of the line, so a warning from another case doesn't match.
    const std::string want =
        "[GostRelay] " + c.name + " sends its user name and password without TLS";
    // Events reach subscribers from the log's own task: wait a bounded while for the line.
    bool seen = false;
    // An expected warning ends the wait as soon as it arrives, with 3 seconds as the limit. Its
    // absence can only be shown by waiting, so those cases take the full 300 ms.
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(c.warned ? 3000 : 300);
    while (!seen && std::chrono::steady_clock::now() < deadline) {
      // Short waits let the loop look at its deadline again. Events with other text leave seen
      // false and are passed over.
      if (auto e = events->ReceiveFor(std::chrono::milliseconds(50))) seen = e->Payload == want;
    }
    log::UnSubscribe(events);
    EXPECT_EQ(seen, c.warned);
  }
}

// Returns the echoed text or, on failure, the text of the error, so a caller can check either
// outcome with one comparison.
nc::Task<std::string> EchoOverStream(std::shared_ptr<Proxy> p, uint16_t port) {
  auto metadata = std::make_shared<constant::Metadata>();
  metadata->NetWork = constant::TCP;
  // The destination is given by name here, while the packet test gives an address.
  metadata->Host = "localhost";
  metadata->DstPort = port;
  auto c = co_await p->DialContext(context::Context::Background(), metadata);
  if (!c) co_return c.error().text();
  (*c)->SetDeadline(nc::Clock::now() + std::chrono::seconds(10));
  const std::vector<uint8_t> data = {'r', 'e', 'l', 'a', 'y'};
  auto w = co_await (*c)->Write(data);
  if (w.err) co_return w.err.text();
  std::vector<uint8_t> buf(5);
  size_t have = 0;
  // A stream may split the five bytes over several reads; each read fills the part of buf that is
  // still free.
  while (have < buf.size()) {
    auto r = co_await (*c)->Read(std::span(buf).subspan(have));
    have += r.n;
    if (r.err) co_return r.err.text();
  }
  (*c)->Close();
  co_return std::string(buf.begin(), buf.end());
}

// Returns the echo or an error text, as EchoOverStream does.
nc::Task<std::string> EchoOverPackets(std::shared_ptr<Proxy> p, uint16_t port) {
  auto metadata = std::make_shared<constant::Metadata>();
  metadata->NetWork = constant::UDP;
  // The mapped form takes the branch in ListenPacketContext that reduces it to plain IPv4. The
  // datagram itself is then addressed to the plain form.
  metadata->DstIP = asio::ip::make_address("::ffff:127.0.0.1");
  metadata->DstPort = port;
  auto pc = co_await p->ListenPacketContext(context::Context::Background(), metadata);
  if (!pc) co_return pc.error().text();
  (*pc)->SetDeadline(nc::Clock::now() + std::chrono::seconds(10));
  const nc::Addr to = nc::Addr::Udp(asio::ip::address_v4::loopback(), port);
  const std::vector<uint8_t> data = {'d', 'g'};
  auto w = co_await (*pc)->WriteTo(data, to);
  if (w.err) co_return w.err.text();
  std::vector<uint8_t> buf(16);
  // One read is enough, because a datagram arrives whole and buf is larger than the two bytes
  // sent.
  auto r = co_await (*pc)->ReadFrom(buf);
  (*pc)->Close();
  if (r.err) co_return r.err.text();
  co_return std::string(buf.begin(), buf.begin() + static_cast<long>(r.n));
}

// Runs a stream and a datagram with the right password, then both again with a wrong one. The
// relay and the echo server are real local servers, reached on the ports they report.
TEST(GostRelay, CarriesStreamsAndDatagramsThroughTheRelay) {
  nt::EchoServer echo;
  nt::GostRelayServerOptions server;
  server.username = "user";
  server.password = "secret";
  nt::GostRelayServer relay(server);
  const std::string base =
      R"(,"server":"127.0.0.1","port":)" + std::to_string(relay.Port()) + R"(,"udp":true)";
  auto good = ParseGost(base + R"(,"username":"user","password":"secret")");
  ASSERT_TRUE(good.ok()) << good.error().text();
  asio::io_context ioc;
  EXPECT_EQ(nc::RunTask(ioc, EchoOverStream(*good, echo.Port())), "relay");
  EXPECT_EQ(nc::RunTask(ioc, EchoOverPackets(*good, echo.Port())), "dg");
  // Taken before the entry with the wrong password dials, so exactly the two good requests are
  // counted, in the order they were made.
  const auto requests = relay.Requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0][1], 0x01);
  // The second byte tells the two requests apart: 0x01 for the stream, and the same value with the
  // top bit set for packets.
  EXPECT_EQ(requests[1][1], 0x81);

  auto wrong = ParseGost(base + R"(,"username":"user","password":"guess")");
  // A wrong password doesn't stop the entry from parsing; only the relay can refuse it, when the
  // entry dials.
  ASSERT_TRUE(wrong.ok());
  const std::string addr = "127.0.0.1:" + std::to_string(relay.Port());
  // The relay's refusal has to come through with its status, behind the server address and the
  // prefix that each dial method adds.
  EXPECT_EQ(nc::RunTask(ioc, EchoOverStream(*wrong, echo.Port())),
            addr + " connect error: gost relay connect failed with status 0x02 (unauthorized)");
  EXPECT_EQ(nc::RunTask(ioc, EchoOverPackets(*wrong, echo.Port())),
            addr + " udp connect error: gost relay connect failed with status 0x02 (unauthorized)");
}

}  // namespace
}  // namespace tarsel::adapter::outbound
