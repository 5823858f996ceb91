#include "transport/tuic/server/server.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/uuid/uuid_io.hpp>

#include "common/net/buffered_conn.h"
#include "common/net/conn/waiters.h"
#include "common/utils/uuid.h"
#include "transport/quic/congestion_choice.h"
#include "transport/quic/stream_conn.h"

namespace tarsel::transport::tuic {

namespace nc = common::net::conn;
namespace asio = boost::asio;

namespace {

struct ConnHandlers {
  std::shared_ptr<quic::QuicStreams> streams;
  std::shared_ptr<v5::ServerHandler> v5;
  std::shared_ptr<v4::ServerHandler> v4;
};

// The version byte of a stream, left in the stream; none when it ends first.
nc::Task<std::optional<uint8_t>> PeekVersion(common::net::BufferedConn& c) {
  common::net::PeekResult r = co_await c.Peek(1);
  if (r.err || r.bytes.empty()) co_return std::nullopt;
  co_return r.bytes[0];
}

nc::Task<void> ServeBidiStream(std::shared_ptr<ConnHandlers> h,
                               std::shared_ptr<quic::StreamConn> stream) {
  auto buffered = common::net::NewBufferedConn(stream);
  std::optional<uint8_t> version = co_await PeekVersion(*buffered);
  if (version == uint8_t{5} && h->v5) {
    (void)co_await h->v5->HandleStream(buffered);
    co_return;
  }
  if (version == uint8_t{4} && h->v4) {
    (void)co_await h->v4->HandleStream(buffered);
    co_return;
  }
  buffered->Close();
}

nc::Task<void> ServeUniStream(std::shared_ptr<ConnHandlers> h,
                              std::shared_ptr<quic::StreamConn> stream) {
  auto buffered = common::net::NewBufferedConn(stream);
  std::optional<uint8_t> version = co_await PeekVersion(*buffered);
  if (version == uint8_t{5} && h->v5)
    (void)co_await h->v5->HandleUniStream(*buffered);
  else if (version == uint8_t{4} && h->v4)
    (void)co_await h->v4->HandleUniStream(*buffered);
  stream->Close();
}

nc::Task<void> ServeDatagram(std::shared_ptr<ConnHandlers> h, std::vector<uint8_t> datagram) {
  if (datagram.empty()) co_return;
  const uint8_t version = datagram[0];
  if (version == 5 && h->v5) (void)co_await h->v5->HandleMessage(std::move(datagram));
  if (version == 4 && h->v4) (void)co_await h->v4->HandleMessage(std::move(datagram));
}

nc::Task<void> AcceptStreams(std::shared_ptr<ConnHandlers> h, bool bidirectional) {
  auto ex = co_await asio::this_coro::executor;
  for (;;) {
    Result<std::shared_ptr<quic::StreamConn>> s = co_await h->streams->Accept(bidirectional);
    if (!s) co_return;
    if (bidirectional)
      asio::co_spawn(ex, ServeBidiStream(h, std::move(*s)), asio::detached);
    else
      asio::co_spawn(ex, ServeUniStream(h, std::move(*s)), asio::detached);
  }
}

nc::Task<void> ReceiveDatagrams(std::shared_ptr<ConnHandlers> h) {
  auto ex = co_await asio::this_coro::executor;
  for (;;) {
    Result<std::vector<uint8_t>> d = co_await h->streams->ReceiveDatagram();
    if (!d) co_return;
    asio::co_spawn(ex, ServeDatagram(h, std::move(*d)), asio::detached);
  }
}

}  // namespace

std::shared_ptr<Server> Server::New(ServerOption option, std::shared_ptr<quic::Server> listener) {
  return std::shared_ptr<Server>(new Server(std::move(option), std::move(listener)));
}

nc::Task<Error> Server::Serve() {
  auto self = shared_from_this();
  auto ex = co_await asio::this_coro::executor;
  for (;;) {
    Result<std::shared_ptr<quic::QuicConn>> conn = co_await listener_->Accept();
    if (!conn) co_return conn.error();
    quic::SetCongestionController((*conn)->Quic(), option_.CongestionController, option_.CWND,
                                  option_.BBRProfile);
    // The task holds the server, which may be closed and released before it first runs.
    asio::co_spawn(
        ex,
        [self, c = std::move(*conn)]() mutable -> nc::Task<void> {
          co_await self->Handle(std::move(c));
        },
        asio::detached);
  }
}

nc::Task<void> Server::Close() {
  co_await listener_->Close();
}

nc::Task<void> Server::Handle(std::shared_ptr<quic::QuicConn> conn) {
  auto self = shared_from_this();
  auto ex = co_await asio::this_coro::executor;
  auto h = std::make_shared<ConnHandlers>();
  h->streams = quic::QuicStreams::New(conn);
  const std::string conn_uuid = boost::uuids::to_string(common::utils::NewUUIDV4());
  if (option_.V5 && !option_.V5->Users.empty())
    h->v5 = std::make_shared<v5::ServerHandler>(option_.V5, h->streams, conn_uuid);
  if (option_.V4 && !option_.V4->Tokens.empty())
    h->v4 = std::make_shared<v4::ServerHandler>(option_.V4, h->streams, conn_uuid);
  asio::co_spawn(ex, AcceptStreams(h, false), asio::detached);
  asio::co_spawn(ex, AcceptStreams(h, true), asio::detached);
  asio::co_spawn(ex, ReceiveDatagrams(h), asio::detached);

  // The listener hands out connections whose handshake is complete, so the time-out runs now.
  nc::Waiters never;
  co_await never.Wait(nc::Clock::now() + option_.AuthenticationTimeout);
  if ((h->v5 && h->v5->AuthOk()) || (h->v4 && h->v4->AuthOk())) co_return;
  if (h->v5) h->v5->HandleTimeout();
  if (h->v4) h->v4->HandleTimeout();
  if (!h->v5 && !h->v4)
    co_await h->streams->Close(v5::kAuthenticationTimeoutCode, "AuthenticationTimeout");
}

}  // namespace tarsel::transport::tuic
