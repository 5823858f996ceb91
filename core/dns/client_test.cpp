// The plain client against scripted loopback servers: replies with a foreign id, and a caller
// that gives up while the server stays silent.
#include "dns/client.h"

#include <gtest/gtest.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <optional>

#include "common/net/conn/run_for_test.h"

namespace tarsel::dns {
namespace {

namespace asio = boost::asio;
using asio::ip::tcp;
using asio::ip::udp;
constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);

std::vector<uint8_t> AnswerWire(const Message& query, uint16_t id) {
  Message answer = query;
  answer.header.id = id;
  answer.header.response = true;
  return *component::dns::message::Pack(answer, true);
}

// Reads one length-prefixed query from a TCP stream.
asio::awaitable<void> ReadQuery(tcp::socket& s) {
  std::array<uint8_t, 2> len{};
  co_await asio::async_read(s, asio::buffer(len), kTuple);
  std::vector<uint8_t> body((size_t{len[0]} << 8) | len[1]);
  co_await asio::async_read(s, asio::buffer(body), kTuple);
}

std::shared_ptr<client> ClientFor(const std::string& net, uint16_t port) {
  return newClient("127.0.0.1:" + std::to_string(port), nullptr, net, {}, nullptr, "");
}

TEST(PlainClient, RepliesWithAForeignIdAreSkippedOverUdpAndRefusedOverTcp) {
  asio::io_context ioc;
  const Message query =
      Message::Query(0x1234, "id.nerovik.test.", component::dns::message::type::kA);

  // UDP: a late answer to some other query comes first, then the real one.
  udp::socket us(ioc, udp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
  asio::co_spawn(
      ioc,
      [&]() -> asio::awaitable<void> {
        std::vector<uint8_t> buf(512);
        udp::endpoint from;
        auto got = co_await us.async_receive_from(asio::buffer(buf), from, kTuple);
        if (std::get<0>(got)) co_return;
        auto foreign = AnswerWire(query, 0x9999);
        auto right = AnswerWire(query, 0x1234);
        co_await us.async_send_to(asio::buffer(foreign), from, kTuple);
        co_await us.async_send_to(asio::buffer(right), from, kTuple);
      },
      asio::detached);
  auto over_udp = common::net::conn::RunTask(
      ioc, ClientFor("udp", us.local_endpoint().port())->ExchangeContext(query));
  ASSERT_TRUE(over_udp) << over_udp.error().text();
  EXPECT_EQ(over_udp->header.id, 0x1234);

  // TCP: a stream carries one answer, so a foreign id is an error.
  tcp::acceptor acceptor(ioc, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
  asio::co_spawn(
      ioc,
      [&]() -> asio::awaitable<void> {
        auto accepted = co_await acceptor.async_accept(kTuple);
        tcp::socket s = std::move(std::get<1>(accepted));
        co_await ReadQuery(s);
        auto foreign = AnswerWire(query, 0x9999);
        std::vector<uint8_t> out = {static_cast<uint8_t>(foreign.size() >> 8),
                                    static_cast<uint8_t>(foreign.size())};
        out.insert(out.end(), foreign.begin(), foreign.end());
        co_await asio::async_write(s, asio::buffer(out), kTuple);
      },
      asio::detached);
  auto over_tcp = common::net::conn::RunTask(
      ioc, ClientFor("tcp", acceptor.local_endpoint().port())->ExchangeContext(query));
  ASSERT_FALSE(over_tcp);
  EXPECT_EQ(over_tcp.error().text(), "dns: id mismatch");
}

TEST(PlainClient, ACallerThatGivesUpEndsTheExchangeAtOnceAndClosesTheConnection) {
  asio::io_context ioc;
  const Message query =
      Message::Query(7, "silent.nerovik.test.", component::dns::message::type::kA);
  tcp::acceptor acceptor(ioc, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
  asio::cancellation_signal give_up;
  bool server_saw_close = false;
  // The server reads the query, never answers, and waits for the client's side to close.
  asio::co_spawn(
      ioc,
      [&]() -> asio::awaitable<void> {
        auto accepted = co_await acceptor.async_accept(kTuple);
        tcp::socket s = std::move(std::get<1>(accepted));
        co_await ReadQuery(s);
        give_up.emit(asio::cancellation_type::terminal);
        std::array<uint8_t, 1> rest{};
        auto end = co_await asio::async_read(s, asio::buffer(rest), kTuple);
        server_saw_close = std::get<0>(end) == asio::error::eof;
      },
      asio::detached);

  std::optional<Result<Message>> got;
  auto c = ClientFor("tcp", acceptor.local_endpoint().port());
  asio::co_spawn(
      ioc,
      [&]() -> asio::awaitable<void> {
        auto exchanging = c->ExchangeContext(query);
        got.emplace(co_await std::move(exchanging));
      },
      asio::bind_cancellation_slot(give_up.slot(), asio::detached));
  ioc.run();
  ASSERT_TRUE(got.has_value());
  ASSERT_FALSE(*got);
  // The caller's own error, not the exchange's time-out.
  EXPECT_TRUE(Is(got->error(), ErrCanceled)) << got->error().text();
  EXPECT_TRUE(server_saw_close);
}

}  // namespace
}  // namespace tarsel::dns
