#include "support/doq/doq_server.h"

#include <atomic>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

#include "common/net/conn/udp_conn.h"
#include "transport/quic/connection_pair_for_test.h"
#include "transport/quic/server.h"
#include "transport/quic/stream_conn.h"

namespace nerovik::testing {

namespace asio = boost::asio;
namespace nc = tarsel::common::net::conn;
namespace quic = tarsel::transport::quic;

struct DoQServer::Impl {
  DoQServerOptions options;
  std::atomic<DoQAnswer> answer;
  asio::io_context io;
  std::shared_ptr<quic::Server> server;
  uint16_t port = 0;
  std::thread thread;

  mutable std::mutex mu;  // over the records below
  mutable std::condition_variable ended_cv;
  size_t connections = 0;
  std::vector<uint16_t> query_ids;
  std::vector<std::optional<uint64_t>> close_codes;

  nc::Task<void> AcceptLoop();
  nc::Task<void> Serve(std::shared_ptr<quic::QuicConn> conn);
  nc::Task<void> Answer(std::shared_ptr<quic::QuicConn> conn,
                        std::shared_ptr<quic::StreamConn> stream);
};

namespace {

// Reads until `p` is full; false when the stream fails or ends first.
nc::Task<bool> DoQServerReadFull(quic::StreamConn& stream, std::span<uint8_t> p) {
  size_t done = 0;
  while (done < p.size()) {
    nc::IoResult r = co_await stream.Read(p.subspan(done));
    done += r.n;
    if (r.err && done < p.size()) co_return false;
  }
  co_return true;
}

// The upstream's answer to `query`; empty when none came within two seconds.
nc::Task<std::vector<uint8_t>> AskUpstream(uint16_t port, std::vector<uint8_t> query) {
  const auto ex = co_await asio::this_coro::executor;
  nc::UdpConn socket(asio::ip::udp::socket(ex, {asio::ip::address_v4::loopback(), 0}));
  (void)socket.SetReadDeadline(nc::Clock::now() + std::chrono::seconds(2));
  nc::IoResult w =
      co_await socket.WriteTo(query, nc::Addr::Udp(asio::ip::address_v4::loopback(), port));
  if (w.err) co_return std::vector<uint8_t>{};
  std::vector<uint8_t> answer(65535);
  nc::ReadFromResult r = co_await socket.ReadFrom(answer);
  (void)socket.Close();
  if (r.err) co_return std::vector<uint8_t>{};
  answer.resize(r.n);
  co_return answer;
}

}  // namespace

nc::Task<void> DoQServer::Impl::AcceptLoop() {
  for (;;) {
    auto conn = co_await server->Accept();
    if (!conn) break;
    {
      std::lock_guard lock(mu);
      ++connections;
    }
    asio::co_spawn(io, Serve(*conn), asio::detached);
  }
}

nc::Task<void> DoQServer::Impl::Serve(std::shared_ptr<quic::QuicConn> conn) {
  auto streams = quic::QuicStreams::New(conn);
  for (;;) {
    auto stream = co_await streams->Accept(true);
    if (!stream) break;
    asio::co_spawn(io, Answer(conn, *stream), asio::detached);
  }
  std::optional<uint64_t> code;
  const auto& info = conn->Quic().Closed();
  if (info && info->by_peer && info->application) code = info->code;
  std::lock_guard lock(mu);
  close_codes.push_back(code);
  ended_cv.notify_all();
}

nc::Task<void> DoQServer::Impl::Answer(std::shared_ptr<quic::QuicConn> conn,
                                       std::shared_ptr<quic::StreamConn> stream) {
  uint8_t length[2];
  if (!co_await DoQServerReadFull(*stream, length)) co_return;
  std::vector<uint8_t> query(static_cast<size_t>(length[0]) << 8 | length[1]);
  if (!co_await DoQServerReadFull(*stream, query) || query.size() < 2) co_return;
  {
    std::lock_guard lock(mu);
    query_ids.push_back(static_cast<uint16_t>(query[0] << 8 | query[1]));
  }
  std::vector<uint8_t> out;
  switch (answer.load()) {
    case DoQAnswer::kSilent:
      // The stream is held open, unanswered, until the connection ends (everything here runs
      // on the one thread of the server, the connection's executor).
      while (!conn->Quic().Closed())
        co_await conn->WaitChange();
      co_return;
    case DoQAnswer::kEmpty:
      out = {0, 0};
      break;
    case DoQAnswer::kForward: {
      std::vector<uint8_t> answer = co_await AskUpstream(options.upstream_port, query);
      if (answer.empty()) {
        stream->Reset(2);  // DOQ_PROTOCOL_ERROR
        co_return;
      }
      out = {static_cast<uint8_t>(answer.size() >> 8), static_cast<uint8_t>(answer.size())};
      out.insert(out.end(), answer.begin(), answer.end());
      break;
    }
  }
  (void)co_await stream->Write(out);
  (void)stream->CloseWrite();
}

DoQServer::DoQServer(DoQServerOptions options) : impl_(std::make_unique<Impl>()) {
  impl_->options = options;
  impl_->answer = options.answer;
  asio::ip::udp::socket socket(impl_->io, {asio::ip::address_v4::loopback(), 0});
  impl_->port = socket.local_endpoint().port();
  quic::ConnectionConfig config;
  config.idle_timeout = options.idle_timeout;
  config.max_streams_bidi = options.max_streams;
  impl_->server = quic::Server::Listen(std::make_shared<nc::UdpConn>(std::move(socket)), config,
                                       {quic::TestCredential(), {"doq"}});
  asio::co_spawn(impl_->io, impl_->AcceptLoop(), asio::detached);
  impl_->thread = std::thread([this] { impl_->io.run(); });
}

DoQServer::~DoQServer() {
  // Shared with the closing task: set_value may still run when the wait below has returned.
  auto closed = std::make_shared<std::promise<void>>();
  auto done = closed->get_future();
  asio::co_spawn(
      impl_->io,
      [server = impl_->server, closed]() -> nc::Task<void> {
        co_await server->Close();
        closed->set_value();
      },
      asio::detached);
  done.wait_for(std::chrono::seconds(5));
  impl_->io.stop();
  impl_->thread.join();
}

uint16_t DoQServer::Port() const {
  return impl_->port;
}

void DoQServer::SetAnswer(DoQAnswer answer) {
  impl_->answer = answer;
}

size_t DoQServer::Connections() const {
  std::lock_guard lock(impl_->mu);
  return impl_->connections;
}

std::vector<uint16_t> DoQServer::QueryIds() const {
  std::lock_guard lock(impl_->mu);
  return impl_->query_ids;
}

std::vector<std::optional<uint64_t>> DoQServer::ClientCloseCodes() const {
  std::lock_guard lock(impl_->mu);
  return impl_->close_codes;
}

bool DoQServer::WaitEnded(size_t n, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(impl_->mu);
  return impl_->ended_cv.wait_for(lock, timeout, [&] { return impl_->close_codes.size() >= n; });
}

}  // namespace nerovik::testing
