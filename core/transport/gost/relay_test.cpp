// The relay request and reply bytes, and the dialer against the test relay server: streams and
// datagrams to echo servers, with a user, in forward mode and multiplexed.
#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <string>
#include <vector>

#include "common/net/conn/run_for_test.h"
#include "common/net/conn/tcp_conn.h"
#include "context/cancel/context.h"
#include "support/echo_server.h"
#include "support/gost_relay_server.h"
#include "transport/gost/relay_codec.h"
#include "transport/gost/relay_dialer.h"
#include "transport/gost/relay_packet_conn.h"
#include "transport/shadowsocks/crypto/memory_conn_for_test.h"

namespace tarsel::transport::gost {
namespace {

namespace asio = boost::asio;
namespace nt = nerovik::testing;
using shadowsocks::crypto::MemoryConn;
using Bytes = std::vector<uint8_t>;

// Returns the writes one by one rather than joined, so the tests also fix where the request is
// split. The connection has no input, as building a request reads nothing.
std::vector<Bytes> RequestWrites(uint8_t command, const std::string& dest, uint16_t network,
                                 const std::string& user, const std::string& pass,
                                 Error* err = nullptr) {
  asio::io_context ioc;
  auto mem = std::make_shared<MemoryConn>(ioc, Bytes{});
  Error e = conn::RunTask(ioc, WriteRelayRequest(*mem, command, dest, network, user, pass));
  if (err) *err = e;
  return mem->writes;
}

// Checks the exact bytes for each mix of user, destination and network. A header of version,
// command and 2-byte length comes first, then features that each have a type, a 2-byte length and
// a body.
TEST(RelayCodecTest, RequestBytes) {
  struct Case {
    std::string name;
    uint8_t command;
    std::string dest, user, pass;
    uint16_t network;
    std::vector<Bytes> want;
  };
  // The header's length counts the features after it, their own 3-byte heads included. With a user
  // it is 0x16, which is 22: 7 for the user, 10 for the IPv4 destination and 5 for the network.
  // The IPv6 request has 22 + 5 = 27, or 0x1B. An IPv4-mapped IPv6 address goes out in the 4-byte
  // form, so that request has 10 + 5 = 15.
  const std::vector<Case> cases = {
      {"connect with user",
       kCommandConnect,
       "10.0.0.1:443",
       "u",
       "p",
       kNetworkTCP,
       {{0x01, 0x01, 0x00, 0x16},
        {0x01, 0x00, 0x04, 0x01, 'u', 0x01, 'p'},
        {0x02, 0x00, 0x07, 0x01, 0x0A, 0x00, 0x00, 0x01, 0x01, 0xBB},
        {0x04, 0x00, 0x02, 0x00, 0x00}}},
      {"forward without user",
       kCommandConnect,
       "",
       "",
       "",
       kNetworkTCP,
       {{0x01, 0x01, 0x00, 0x05}, {0x04, 0x00, 0x02, 0x00, 0x00}}},
      {"udp to IPv6",
       kCommandUDP,
       "[2001:db8::1]:53",
       "",
       "",
       kNetworkUDP,
       {{0x01, 0x81, 0x00, 0x1B},
        {0x02, 0x00, 0x13, 0x04, 0x20, 0x01, 0x0D, 0xB8, 0, 0,    0,
         0,    0,    0,    0,    0,    0,    0,    0,    1, 0x00, 0x35},
        {0x04, 0x00, 0x02, 0x00, 0x01}}},
      {"name and mapped IPv4",
       kCommandConnect,
       "[::ffff:1.2.3.4]:80",
       "",
       "",
       kNetworkTCP,
       {{0x01, 0x01, 0x00, 0x0F},
        {0x02, 0x00, 0x07, 0x01, 1, 2, 3, 4, 0x00, 0x50},
        {0x04, 0x00, 0x02, 0x00, 0x00}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Error err;
    EXPECT_EQ(RequestWrites(c.command, c.dest, c.network, c.user, c.pass, &err), c.want);
    EXPECT_FALSE(err) << err.text();
  }
  // The address alone, without a feature head: type 3, the host length 11, the name, then port
  // 8080 as 0x1F 0x90.
  auto named = EncodeRelayAddr("example.com:8080");
  ASSERT_TRUE(named);
  EXPECT_EQ(*named,
            (Bytes{0x03, 11, 'e', 'x', 'a', 'm', 'p', 'l', 'e', '.', 'c', 'o', 'm', 0x1F, 0x90}));
}

// All checks have to come before the first write, because a request broken off halfway would leave
// the relay waiting on a stream that can't be used again.
TEST(RelayCodecTest, RequestsThatCannotBeBuiltWriteNothing) {
  struct Case {
    std::string dest, user, pass, error;
  };
  // 256 characters are one more than a one-byte length can hold, and port 99999 is above 65535.
  const std::vector<Case> cases = {
      {"1.2.3.4:80", std::string(256, 'u'), "", "gost relay username or password too long"},
      {"1.2.3.4:80", "", std::string(256, 'p'), "gost relay username or password too long"},
      {"no-port", "", "", "invalid relay target address \"no-port\": "},
      {"1.2.3.4:99999", "", "", "invalid relay target port in \"1.2.3.4:99999\""},
      {"1.2.3.4:x", "", "", "invalid relay target port in \"1.2.3.4:x\""},
      {std::string(256, 'h') + ":80", "", "", "relay target host too long"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    Error err;
    EXPECT_TRUE(RequestWrites(kCommandConnect, c.dest, kNetworkTCP, c.user, c.pass, &err).empty());
    // Only the start of the text is compared: the message for "no-port" goes on with the parser's
    // own cause.
    EXPECT_EQ(err.text().substr(0, c.error.size()), c.error) << err.text();
  }
}

// The reader must take exactly the reply and no more, since what follows already belongs to the
// tunnelled stream.
TEST(RelayCodecTest, Replies) {
  struct Case {
    Bytes input;
    std::string error;  // empty: success
    size_t left;        // bytes left unread
  };
  // In the first case the length is 3, so 7, 8 and 9 are skipped and 'x' stays for the next read.
  // Status 0x0A has no name of its own and is shown as unknown.
  const std::vector<Case> cases = {
      {{0x01, 0x00, 0x00, 0x03, 7, 8, 9, 'x'}, "", 1},
      {{0x01, 0x02, 0x00, 0x00}, "gost relay connect failed with status 0x02 (unauthorized)", 0},
      {{0x01, 0x0A, 0x00, 0x00}, "gost relay connect failed with status 0x0a (unknown)", 0},
      {{0x02, 0x00, 0x00, 0x00}, "gost relay bad version: 2", 0},
  };
  for (const auto& c : cases) {
    asio::io_context ioc;
    auto mem = std::make_shared<MemoryConn>(ioc, c.input);
    Error err = conn::RunTask(ioc, ReadRelayConnectResponse(*mem));
    EXPECT_EQ(err.text(), c.error);
    std::vector<uint8_t> rest(16);
    // This read shows what the reply reader left behind.
    auto r = conn::RunTask(ioc, mem->Read(rest));
    EXPECT_EQ(r.n, c.left);
  }
}

// Covers both directions on one connection: the size limit and bound address for writes, then cut
// datagrams for reads.
TEST(RelayPacketConnTest, FramingBoundAddressAndShortBuffers) {
  asio::io_context ioc;
  auto mem = std::make_shared<MemoryConn>(
      ioc, Bytes{0x00, 0x05, 'h', 'e', 'l', 'l', 'o', 0x00, 0x02, 'o', 'k'});
  const conn::Addr bound = conn::Addr::Udp(asio::ip::make_address("10.0.0.1"), 53);
  RelayPacketConn pc(mem, bound);
  // 65535 is the largest payload the 2-byte length can express; it gives the head 0xFF 0xFF
  // checked below, and one byte more is refused.
  EXPECT_EQ(conn::RunTask(ioc, pc.WriteTo(Bytes(65535, 1), bound)).n, 65535u);
  EXPECT_EQ(mem->writes.at(0)[0], 0xFF);
  EXPECT_EQ(mem->writes.at(0)[1], 0xFF);
  EXPECT_EQ(conn::RunTask(ioc, pc.WriteTo(Bytes(65536, 1), bound)).err.text(),
            "gost relay udp packet too large: 65536");
  EXPECT_EQ(conn::RunTask(ioc, pc.WriteTo(Bytes(1, 1),
                                          conn::Addr::Udp(asio::ip::make_address("10.0.0.2"), 53)))
                .err.text(),
            "gost relay udp association is bound to 10.0.0.1:53, got 10.0.0.2:53");
  // Still the single write from above, so neither refused datagram put any byte on the stream.
  EXPECT_EQ(mem->writes.size(), 1u);
  // With room for three bytes, "hello" arrives as "hel" and the rest is dropped.
  Bytes small(3);
  auto r = conn::RunTask(ioc, pc.ReadFrom(small));
  EXPECT_EQ(r.n, 3u);
  EXPECT_EQ(small, (Bytes{'h', 'e', 'l'}));
  EXPECT_EQ(r.addr.String(), "10.0.0.1:53");
  r = conn::RunTask(ioc, pc.ReadFrom(small));
  EXPECT_EQ(r.n, 2u) << "the next datagram, not the rest of the first";
}

// Serves given bytes a few at a time and fails every other read with a deadline's error.
class InterruptedRelayConn final : public conn::Conn {
 public:
  // The last argument limits the inner connection to 2 bytes a read, so that a length or payload
  // takes several calls.
  InterruptedRelayConn(asio::io_context& ioc, Bytes input)
      : inner_(std::make_shared<MemoryConn>(ioc, std::move(input), 2)) {}
  conn::Executor get_executor() override { return inner_->get_executor(); }
  conn::Task<conn::IoResult> Read(std::span<uint8_t> p) override {
    // Calls 2, 4, 6 and so on time out before the inner connection is touched, so no input is used
    // up by them.
    if (++calls_ % 2 == 0) co_return conn::IoResult{0, conn::kTimeout};
    co_return co_await inner_->Read(p);
  }
  conn::Task<conn::IoResult> Write(std::span<const uint8_t> p) override { return inner_->Write(p); }
  Error Close() override { return {}; }
  conn::Addr LocalAddr() override { return {}; }
  conn::Addr RemoteAddr() override { return {}; }
  // Deadlines have no effect here; the time-outs come from the call count alone.
  Error SetReadDeadline(conn::Deadline) override { return {}; }
  Error SetWriteDeadline(conn::Deadline) override { return {}; }

 private:
  std::shared_ptr<MemoryConn> inner_;
  int calls_ = 0;
};

// The first read brings the length 5, the second times out, and later reads bring "he", "ll" and
// "o" with a time-out between them. If ReadFrom forgot its progress at a time-out, it would take
// payload bytes for the next length.
TEST(RelayPacketConnTest, InterruptedReadsLoseNothing) {
  asio::io_context ioc;
  auto in = std::make_shared<InterruptedRelayConn>(
      ioc, Bytes{0x00, 0x05, 'h', 'e', 'l', 'l', 'o', 0x00, 0x03, 'a', 'b', 'c'});
  RelayPacketConn pc(in, conn::Addr::Udp(asio::ip::make_address("10.0.0.1"), 53));
  std::vector<std::string> got;
  // The lambda is a coroutine that uses its captures through the closure, which lives until the
  // end of this statement. RunTask must therefore finish the task within it; a task stored for
  // later would outlive its closure.
  conn::RunTask(ioc, [&]() -> conn::Task<void> {
    Bytes buf(16);
    for (;;) {
      auto r = co_await pc.ReadFrom(buf);
      // A time-out is retried with the same object; the end of the input, or another error, leaves
      // the loop.
      if (Is(r.err, conn::kTimeout)) continue;
      if (r.err) break;
      got.emplace_back(buf.begin(), buf.begin() + static_cast<long>(r.n));
    }
  }());
  EXPECT_EQ(got, (std::vector<std::string>{"hello", "abc"}));
}

// Dials plain TCP; the relay dialer's base.
class PlainTcpDialer final : public constant::Dialer {
 public:
  conn::Task<Result<conn::ConnPtr>> DialContext(context::ContextPtr, std::string,
                                                std::string address) override {
    // Cuts at the last colon; the host part has to be a literal IP address, as no name is resolved
    // here.
    const size_t colon = address.rfind(':');
    auto dialed =
        co_await conn::DialTcp({asio::ip::make_address(address.substr(0, colon)),
                                static_cast<uint16_t>(std::stoi(address.substr(colon + 1)))});
    if (!dialed) co_return dialed.error();
    co_return conn::ConnPtr(*dialed);
  }
  conn::Task<Result<conn::PacketConnPtr>> ListenPacket(context::ContextPtr, std::string,
                                                       std::string, conn::Addr) override {
    // Refusing packets here proves that the relay dialer's UDP association runs over a stream from
    // DialContext.
    co_return Error::New("not used");
  }
};

// Sends a block through the relay and compares what returns. The prefix in a failure text names
// the step: a refused password must show as "dial: ", which means the relay's reply is read before
// DialContext returns.
conn::Task<std::string> EchoThrough(RelayDialer& d, const std::string& target) {
  auto c = co_await d.DialContext(context::Context::Background(), "tcp", target);
  if (!c) co_return "dial: " + c.error().text();
  (*c)->SetDeadline(conn::Clock::now() + std::chrono::seconds(10));
  // With an 8192-byte buffer, 100000 bytes take at least 13 reads.
  const std::string data(100000, 'g');
  auto w = co_await (*c)->Write(Bytes(data.begin(), data.end()));
  if (w.err) co_return "write: " + w.err.text();
  std::string got;
  Bytes buf(8192);
  while (got.size() < data.size()) {
    auto r = co_await (*c)->Read(buf);
    // Appended before the error check, so bytes that come together with an error are counted.
    got.append(buf.begin(), buf.begin() + static_cast<long>(r.n));
    if (r.err) co_return "read: " + r.err.text();
  }
  (*c)->Close();
  co_return got == data ? "ok" : "differs";
}

TEST(RelayDialerTest, StreamsThroughTheTestRelay) {
  nt::EchoServer echo;
  const std::string target = "127.0.0.1:" + std::to_string(echo.Port());
  struct Case {
    std::string name;
    nt::GostRelayServerOptions server;
    RelayOption client;
    std::string want;
  };
  auto server = [](std::string user, std::string pass, std::string forward_to) {
    nt::GostRelayServerOptions o;
    o.username = std::move(user);
    o.password = std::move(pass);
    o.forward_to = std::move(forward_to);
    // Gives the reply a body of three bytes. If the dialer left them unread, they would come out
    // ahead of the echoed data and the result would be "differs".
    o.reply_features = {1, 2, 3};
    return o;
  };
  // Server and port stay unset here, as the relay's port is known only once the loop has started
  // it.
  auto client = [](std::string user, std::string pass, bool forward, bool mux) {
    RelayOption o;
    o.Username = std::move(user);
    o.Password = std::move(pass);
    o.Forward = forward;
    o.Mux = mux;
    return o;
  };
  // In the forward case the server holds the destination and the client names none. The
  // multiplexed case has its own checks in the loop, so its expected text is not used.
  const std::vector<Case> cases = {
      {"plain", server("", "", ""), client("", "", false, false), "ok"},
      {"user", server("u", "p", ""), client("u", "p", false, false), "ok"},
      {"wrong password", server("u", "p", ""), client("u", "x", false, false),
       "dial: gost relay connect failed with status 0x02 (unauthorized)"},
      {"forward", server("", "", target), client("", "", true, false), "ok"},
      {"multiplexed", server("", "", ""), client("", "", false, true), ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new relay for each case makes its list of requests start empty.
    nt::GostRelayServer relay(c.server);
    RelayOption o = c.client;
    o.Server = "127.0.0.1";
    o.Port = relay.Port();
    RelayDialer d(std::make_shared<PlainTcpDialer>(), o);
    asio::io_context ioc;
    if (c.name == "multiplexed") {
      // The test relay speaks no multiplexer: the smux frame is what it gets as a request.
      const std::string got = conn::RunTask(ioc, EchoThrough(d, target));
      // The exact failure is left open; what matters is that the echo can't succeed and which
      // bytes arrived first.
      EXPECT_NE(got, "ok");
      ASSERT_FALSE(relay.Requests().empty());
      EXPECT_EQ(relay.Requests()[0][0], 0x01) << "smux version 1 frame";
      continue;
    }
    EXPECT_EQ(conn::RunTask(ioc, EchoThrough(d, target)), c.want);
    // Stops the test on a wrong count, since the index below needs an entry.
    ASSERT_EQ(relay.Requests().size(), 1u);
    if (c.name == "forward") {
      // Byte 3 is the low byte of the header's length. The network feature alone takes 5 bytes; an
      // IPv4 destination would make it 15.
      EXPECT_EQ(relay.Requests()[0][3], 0x05) << "network feature only";
    }
  }
}

// Two calls that must be refused come before the good one, all on the same dialer.
TEST(RelayDialerTest, DatagramsThroughTheTestRelay) {
  nt::EchoServer echo;
  nt::GostRelayServer relay;
  RelayOption o;
  o.Server = "127.0.0.1";
  o.Port = relay.Port();
  RelayDialer d(std::make_shared<PlainTcpDialer>(), o);
  const conn::Addr target = conn::Addr::Udp(asio::ip::address_v4::loopback(), echo.Port());
  asio::io_context ioc;
  const std::string got = conn::RunTask(ioc, [&]() -> conn::Task<std::string> {
    auto bad = co_await d.ListenPacket(context::Context::Background(), "tcp", "", target);
    EXPECT_FALSE(bad);
    // Without a destination there is nothing to bind the association to, so a null address is an
    // error.
    auto none = co_await d.ListenPacket(context::Context::Background(), "udp", "", conn::Addr());
    EXPECT_EQ(none ? "" : none.error().text(), "gost relay udp target address is required");
    auto pc = co_await d.ListenPacket(context::Context::Background(), "udp", "", target);
    if (!pc) co_return pc.error().text();
    (*pc)->SetDeadline(conn::Clock::now() + std::chrono::seconds(10));
    const Bytes data = {'d', 'g', 'r', 'a', 'm'};
    auto w = co_await (*pc)->WriteTo(data, target);
    if (w.err) co_return w.err.text();
    Bytes buf(100);
    auto r = co_await (*pc)->ReadFrom(buf);
    (*pc)->Close();
    if (r.err) co_return r.err.text();
    // Payload and sender are joined into one text, so a single comparison checks both.
    co_return std::string(buf.begin(), buf.begin() + static_cast<long>(r.n)) + "@" +
        r.addr.String();
  }());
  EXPECT_EQ(got, "dgram@" + target.String());
  // One request in all: the two refused calls never got as far as the relay.
  ASSERT_EQ(relay.Requests().size(), 1u);
  // Byte 1 is the command, here the one for a UDP association.
  EXPECT_EQ(relay.Requests()[0][1], 0x81);
}

}  // namespace
}  // namespace tarsel::transport::gost
