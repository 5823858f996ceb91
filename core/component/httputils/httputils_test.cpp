/*
 * Checks how the two addresses are filled, from request text and from a connected TCP pair, and
 * which closers CloseTransport calls. Expected values are compared as text where the form of the
 * address matters.
 */
#include "component/httputils/httputils.h"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <string>
#include <vector>

#include "common/net/conn/run_for_test.h"

namespace tarsel::component::httputils {
namespace {

namespace asio = boost::asio;
using common::net::conn::Addr;

TEST(SetAddrFromRequest, FillsWhatTheRequestTells) {
  // An address that no case passes in, put into both fields beforehand, so that a field left alone
  // can be told from one that was written.
  const Addr kBefore = Addr::Tcp(asio::ip::make_address("192.0.2.1"), 1);
  const Addr kLocal = Addr::Tcp(asio::ip::make_address("127.0.0.1"), 443);
  struct Case {
    const char* remote_text;
    Addr local;
    std::string remote_want, local_want;
  };
  const std::vector<Case> cases = {
      {"[::ffff:10.0.0.1]:8080", {}, "10.0.0.1:8080", "192.0.2.1:1"},
      {"[2001:db8::1]:443", kLocal, "[2001:db8::1]:443", "127.0.0.1:443"},
      // A text that cannot be parsed, or none, leaves the remote address as it was.
      {"not an address", {}, "192.0.2.1:1", "192.0.2.1:1"},
      {"", kLocal, "192.0.2.1:1", "127.0.0.1:443"},
  };
  for (const Case& c : cases) {
    NetAddr addr;
    addr.remoteAddr = kBefore;
    addr.localAddr = kBefore;
    SetAddrFromRequest(addr, c.remote_text, c.local);
    EXPECT_EQ(addr.RemoteAddr().String(), c.remote_want) << c.remote_text;
    EXPECT_EQ(addr.LocalAddr().String(), c.local_want) << c.remote_text;
  }
}

TEST(NewAddrContext, TheConnectionTheClientGotFillsTheAddresses) {
  asio::io_context ioc;
  auto pair = common::net::conn::RunTask(ioc, common::net::conn::TcpPair());
  auto addr = std::make_shared<NetAddr>();
  auto parent = common::cancel::Context::Background();
  ClientTraceContext traced = NewAddrContext(addr, parent);
  // The very same context object is expected, not one derived from it.
  EXPECT_EQ(traced.ctx, parent);
  EXPECT_TRUE(addr->RemoteAddr().IsNull());
  // What an HTTP client does once it has the connection for the request.
  traced.GotConn(*pair.first);
  EXPECT_EQ(addr->LocalAddr(), pair.first->LocalAddr());
  // The remote address of one end must be the local address of the other, which would catch the
  // two fields being swapped.
  EXPECT_EQ(addr->RemoteAddr(), pair.second->LocalAddr());
}

TEST(SetAddrFromRequest, MappedAddressBecomesIPv4) {
  // Starts from null addresses, unlike the table above, so a field that is not filled must still
  // be null.
  NetAddr addr;
  SetAddrFromRequest(addr, "[::ffff:10.0.0.1]:8080", {});
  EXPECT_EQ(addr.RemoteAddr().String(), "10.0.0.1:8080");
  EXPECT_EQ(addr.RemoteAddr().Network(), "tcp");
  EXPECT_TRUE(addr.LocalAddr().IsNull());

  NetAddr empty;
  SetAddrFromRequest(empty, "", {});
  EXPECT_TRUE(empty.RemoteAddr().IsNull());
}

TEST(CloseTransport, CallsWhatItOffersInOrder) {
  // Lacks Http2ConnectionsCloser, so that cast gives null and the step is skipped without
  // disturbing the order of the other two.
  struct Both : IdleConnectionsCloser, TransportCloser {
    void CloseIdleConnections() override { calls.push_back("idle"); }
    void Close() override { calls.push_back("close"); }
    std::vector<std::string> calls;
  } t;
  CloseTransport(t);
  EXPECT_EQ(t.calls, (std::vector<std::string>{"idle", "close"}));
}

}  // namespace
}  // namespace tarsel::component::httputils
