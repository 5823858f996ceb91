// The SOCKS5 adapter against a scripted server: a refused CONNECT is an error, and a UDP
// association follows the relay the server named (its own address for 0.0.0.0), ignores
// datagrams from anyone else and ends when the control connection closes.
#include "adapter/outbound/socks5.h"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "common/net/conn/run_for_test.h"
#include "context/cancel/context.h"
#include "transport/socks5/read_addr.h"

namespace tarsel::adapter::outbound {
namespace {

namespace asio = boost::asio;
namespace nc = common::net::conn;
using asio::ip::tcp;
using asio::ip::udp;
using constant::Task;

// Accepts one client, agrees to no authentication, reads the request and answers with reply
// code `code` and the bound address; then keeps the connection until `hangUp` is woken.
struct ScriptedServer {
  ScriptedServer(asio::io_context& ioc, uint8_t code, std::vector<uint8_t> bound)
      : acceptor(ioc, tcp::endpoint(asio::ip::address_v4::loopback(), 0)),
        code(code),
        bound(std::move(bound)) {
    asio::co_spawn(ioc, Serve(), asio::detached);
  }
  uint16_t Port() const { return acceptor.local_endpoint().port(); }

  Task<void> Serve() {
    auto s = std::make_shared<nc::TcpConn>(co_await acceptor.async_accept(asio::use_awaitable));
    std::vector<uint8_t> buf(3);
    co_await transport::socks5::ReadFull(*s, buf);  // 05 01 00
    std::vector<uint8_t> method{5, 0};
    co_await s->Write(method);
    std::vector<uint8_t> head(3);
    co_await transport::socks5::ReadFull(*s, head);
    std::vector<uint8_t> addr(transport::socks5::kMaxAddrLen);
    if (!co_await transport::socks5::ReadAddr(*s, addr)) co_return;
    std::vector<uint8_t> reply{5, code, 0};
    reply.insert(reply.end(), bound.begin(), bound.end());
    co_await s->Write(reply);
    co_await hangUp.Wait();
    s->Close();
  }

  tcp::acceptor acceptor;
  uint8_t code;
  std::vector<uint8_t> bound;
  nc::Waiters hangUp;
};

// Runs `task` until it ends while other work (the scripted server) may go on waiting.
template <class T>
T Await(asio::io_context& ioc, Task<T> task) {
  std::optional<T> out;
  asio::co_spawn(
      ioc, [&]() -> Task<void> { out.emplace(co_await std::move(task)); }, asio::detached);
  ioc.restart();
  while (!out && ioc.run_one() > 0) {
  }
  return std::move(*out);
}

std::shared_ptr<Socks5> Adapter(uint16_t port, bool udp) {
  Socks5Option o;
  o.Name = "s5";
  o.Server = "127.0.0.1";
  o.Port = port;
  o.UDP = udp;
  auto a = NewSocks5(o);
  EXPECT_TRUE(a.ok());
  return *a;
}

constant::MetadataPtr Target() {
  auto m = std::make_shared<constant::Metadata>();
  m->DstIP = asio::ip::make_address("192.0.2.1");
  m->DstPort = 53;
  return m;
}

TEST(Socks5Test, RefusedConnectIsAnError) {
  asio::io_context ioc;
  ScriptedServer server(ioc, 5, {1, 0, 0, 0, 0, 0, 0});
  auto c = Await(
      ioc,
      Adapter(server.Port(), false)->DialContext(context::cancel::Context::Background(), Target()));
  EXPECT_FALSE(c.ok());
  server.hangUp.Wake();
  ioc.restart();
  ioc.run();
}

TEST(Socks5Test, DomainRelayIsRefused) {
  asio::io_context ioc;
  ScriptedServer server(ioc, 0, {3, 1, 'r', 0, 80});
  auto pc = Await(ioc, Adapter(server.Port(), true)
                           ->ListenPacketContext(context::cancel::Context::Background(), Target()));
  ASSERT_FALSE(pc.ok());
  EXPECT_EQ(pc.error().text(), "invalid UDP bind address");
  server.hangUp.Wake();
  ioc.restart();
  ioc.run();
}

TEST(Socks5Test, AssociationFollowsTheRelayAndItsControlConnection) {
  asio::io_context ioc;
  udp::socket relay(ioc, udp::endpoint(asio::ip::address_v4::loopback(), 0));
  udp::socket stranger(ioc, udp::endpoint(asio::ip::address_v4::loopback(), 0));
  uint16_t relayPort = relay.local_endpoint().port();
  // 0.0.0.0 means "the server's own address".
  ScriptedServer server(ioc, 0,
                        {1, 0, 0, 0, 0, static_cast<uint8_t>(relayPort >> 8),
                         static_cast<uint8_t>(relayPort & 0xff)});
  auto adapter = Adapter(server.Port(), true);
  auto pc =
      Await(ioc, adapter->ListenPacketContext(context::cancel::Context::Background(), Target()));
  ASSERT_TRUE(pc.ok()) << pc.error().text();

  auto exchange = [&]() -> Task<std::string> {
    std::vector<uint8_t> query{'q'};
    co_await (*pc)->WriteTo(query, nc::Addr::Udp(asio::ip::make_address("192.0.2.1"), 53));
    std::vector<uint8_t> got(64);
    udp::endpoint client;
    size_t n = co_await relay.async_receive_from(asio::buffer(got), client, asio::use_awaitable);
    // The header names the destination: 00 00 00 01 c0 00 02 01 00 35 'q'.
    std::vector<uint8_t> want{0, 0, 0, 1, 192, 0, 2, 1, 0, 53, 'q'};
    if (std::vector<uint8_t>(got.begin(), got.begin() + n) != want) co_return "bad datagram";
    std::vector<uint8_t> forged{0, 0, 0, 1, 6, 6, 6, 6, 0, 53, 'x'};
    co_await stranger.async_send_to(asio::buffer(forged), client, asio::use_awaitable);
    std::vector<uint8_t> answer{0, 0, 0, 1, 192, 0, 2, 1, 0, 53, 'a'};
    co_await relay.async_send_to(asio::buffer(answer), client, asio::use_awaitable);
    std::vector<uint8_t> in(64);
    nc::ReadFromResult r = co_await (*pc)->ReadFrom(in);
    if (r.err) co_return r.err.text();
    co_return r.addr.String() + " " + std::string(in.begin(), in.begin() + r.n);
  };
  EXPECT_EQ(Await(ioc, exchange()), "192.0.2.1:53 a");

  // The server ends the association: the next read fails.
  server.hangUp.Wake();
  std::vector<uint8_t> in(64);
  nc::ReadFromResult after = Await(ioc, (*pc)->ReadFrom(in));
  EXPECT_TRUE(after.err);
}

}  // namespace
}  // namespace tarsel::adapter::outbound
