// A connection in its handshake is found again by its two addresses, through any wrapper that
// reports them, and by no other connection's.
#include <boost/asio/io_context.hpp>

#include <gtest/gtest.h>

#include "component/listen/inbound_connections.h"

namespace tarsel::component::listen {
namespace {

namespace conn = common::net::conn;

// Only its addresses and its read deadline matter to the count.
class AddressedConn : public conn::Conn {
 public:
  AddressedConn(conn::Executor ex, conn::Addr local, conn::Addr remote)
      : ex_(std::move(ex)), local_(std::move(local)), remote_(std::move(remote)) {}
  conn::Executor get_executor() override { return ex_; }
  conn::Task<conn::IoResult> Read(std::span<uint8_t>) override { co_return conn::IoResult{}; }
  conn::Task<conn::IoResult> Write(std::span<const uint8_t>) override {
    co_return conn::IoResult{};
  }
  Error Close() override { return {}; }
  conn::Addr LocalAddr() override { return local_; }
  conn::Addr RemoteAddr() override { return remote_; }
  // Takes whatever deadline EnterConnection sets for the handshake and drops it, so no timer is
  // armed and the test reads the handshake state through HandshakeStarted alone.
  Error SetReadDeadline(conn::Deadline) override { return {}; }
  Error SetWriteDeadline(conn::Deadline) override { return {}; }

 private:
  conn::Executor ex_;
  conn::Addr local_;
  conn::Addr remote_;
};

// The throwing form of make_address is used, so a mistyped literal in the table ends the test with
// an exception instead of comparing a wrong address.
conn::Addr TcpAt(const char* ip, uint16_t port) {
  return conn::Addr::Tcp(boost::asio::ip::make_address(ip), port);
}

TEST(InboundHandshakes, FoundByBothAddressesOnly) {
  struct Case {
    const char* name;
    conn::Addr local;
    conn::Addr remote;
    conn::Addr other_local;  // another connection's, differing in one part
    conn::Addr other_remote;
  };
  const Case cases[] = {
      {"ipv4 remote port", TcpAt("127.0.0.1", 7890), TcpAt("127.0.0.1", 40000),
       TcpAt("127.0.0.1", 7890), TcpAt("127.0.0.1", 40001)},
      {"ipv4 remote host", TcpAt("127.0.0.1", 7890), TcpAt("127.0.0.2", 40000),
       TcpAt("127.0.0.1", 7890), TcpAt("127.0.0.3", 40000)},
      {"ipv4 local port", TcpAt("10.0.0.1", 7890), TcpAt("10.0.0.2", 40000),
       TcpAt("10.0.0.1", 7891), TcpAt("10.0.0.2", 40000)},
      {"addresses swapped", TcpAt("10.0.0.1", 7890), TcpAt("10.0.0.2", 40000),
       TcpAt("10.0.0.2", 40000), TcpAt("10.0.0.1", 7890)},
      {"ipv6 host", TcpAt("::1", 7890), TcpAt("2001:db8::1", 40000), TcpAt("::1", 7890),
       TcpAt("2001:db8::2", 40000)},
      {"ipv6 scope", TcpAt("fe80::1%1", 7890), TcpAt("fe80::2%1", 40000), TcpAt("fe80::1%2", 7890),
       TcpAt("fe80::2%2", 40000)},
      {"mapped and plain ipv4", TcpAt("127.0.0.1", 7890), TcpAt("127.0.0.1", 40000),
       TcpAt("::ffff:127.0.0.1", 7890), TcpAt("::ffff:127.0.0.1", 40000)},
      {"named addresses", conn::Addr::Custom("pipe", "a"), conn::Addr::Custom("pipe", "b"),
       conn::Addr::Custom("pipe", "a"), conn::Addr::Custom("pipe", "c")},
  };
  boost::asio::io_context io;
  for (const Case& c : cases) {
    auto accepted = std::make_shared<AddressedConn>(io.get_executor(), c.local, c.remote);
    // A wrapper (TLS, a buffered reader) reports the same two addresses.
    AddressedConn wrapper(io.get_executor(), c.local, c.remote);
    AddressedConn other(io.get_executor(), c.other_local, c.other_remote);
    const uint64_t id = EnterConnection(accepted, true);
    ASSERT_NE(id, 0u) << c.name;
    EXPECT_TRUE(HandshakeStarted(wrapper).has_value()) << c.name;
    EXPECT_FALSE(HandshakeStarted(other).has_value()) << c.name;
    // Ending the handshake of a pair that was not counted in must change nothing; the next check
    // proves it by finding the accepted connection still in its handshake.
    EndHandshake(other);
    EXPECT_TRUE(HandshakeStarted(*accepted).has_value()) << c.name;
    // The wrapper is a separate object, so this works only if the connection is matched by its
    // addresses; the end must then show through the accepted object too.
    EndHandshake(wrapper);
    EXPECT_FALSE(HandshakeStarted(*accepted).has_value()) << c.name;
    LeaveConnection(id);
  }
}

}  // namespace
}  // namespace tarsel::component::listen
