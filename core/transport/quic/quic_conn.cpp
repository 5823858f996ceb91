#include "transport/quic/quic_conn.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <cstdio>

#include "transport/quic/read_bursts.h"

namespace tarsel::transport::quic {

namespace asio = boost::asio;

namespace {
// Datagrams built before they are written.
constexpr size_t kSendBatch = 16;
}  // namespace

struct QuicConn::Timer {
  explicit Timer(nc::Executor ex) : timer(ex) {}
  asio::steady_timer timer;
};

QuicConn::QuicConn(nc::PacketConnPtr pc, nc::Addr remote, std::unique_ptr<Connection> conn,
                   bool owns_socket)
    : pc_(std::move(pc)),
      remote_(std::move(remote)),
      conn_(std::move(conn)),
      timer_(std::make_unique<Timer>(pc_->get_executor())),
      owns_socket_(owns_socket) {}

void QuicConn::StartLoops() {
  // The loops hold the object alive until it is stopped.
  loops_ = owns_socket_ ? 3 : 2;
  if (owns_socket_) {
    SizeEndpointSocket(*pc_);
    asio::co_spawn(pc_->get_executor(), ReadLoop(), asio::detached);
  }
  asio::co_spawn(pc_->get_executor(), TimerLoop(), asio::detached);
  asio::co_spawn(pc_->get_executor(), SendLoop(), asio::detached);
  Flush();
}

std::shared_ptr<QuicConn> QuicConn::Serve(nc::PacketConnPtr pc, nc::Addr remote,
                                          std::unique_ptr<Connection> conn) {
  std::shared_ptr<QuicConn> c(
      new QuicConn(std::move(pc), std::move(remote), std::move(conn), false));
  c->StartLoops();
  return c;
}

void QuicConn::Deliver(std::span<uint8_t> datagram, const nc::Addr& from,
                       const nc::PacketConnPtr& via) {
  if (stopped_) return;
  const size_t processed = conn_->Receive(datagram, Clock::now());
  if (processed > 0 && !owns_socket_ && via && via != pc_) pc_ = via;
  if (processed > 0 && !owns_socket_ && !(from == remote_)) {
    remote_ = from;
    ++path_changes_;
    conn_->OnPeerAddressChanged();
  }
  Flush();
  changed_.Wake();
}

QuicConn::~QuicConn() = default;

nc::Task<Result<std::shared_ptr<QuicConn>>> QuicConn::Dial(nc::PacketConnPtr pc, nc::Addr remote,
                                                           ConnectionConfig config,
                                                           component::ca::TLSConfigPtr tls,
                                                           nc::Deadline deadline) {
  auto conn = Connection::Client(config, tls, Clock::now());
  if (!conn) {
    pc->Close();
    co_return conn.error();
  }
  std::shared_ptr<QuicConn> c(new QuicConn(pc, std::move(remote), std::move(*conn), true));
  c->dialing_ = true;
  c->StartLoops();
  // Tls configurations are shared, not consumed: a fallback after Version Negotiation makes a
  // second handshake from the same one.
  auto tls_again = tls;
  for (;;) {
    const auto state = c->conn_->GetState();
    if (state == Connection::State::kEstablished ||
        c->conn_->EarlyDataState() == Connection::EarlyData::kOffered) {
      c->dialing_ = false;
      co_return c;
    }
    const auto& offered = c->conn_->NegotiationVersions();
    if (state == Connection::State::kClosed && !config.after_version_negotiation &&
        !offered.empty()) {
      // The server does not speak our first version: start over in one it listed.
      for (uint32_t v : offered) {
        if (!FindVersion(v) || v == config.version) continue;
        config.version = v;
        config.after_version_negotiation = true;
        auto retry = Connection::Client(config, tls_again, Clock::now());
        if (!retry) break;
        c->conn_ = std::move(*retry);
        c->Flush();
        break;
      }
      if (config.after_version_negotiation) continue;
    }
    if (state != Connection::State::kHandshaking) break;
    if (c->read_err_) {
      Error err = c->read_err_;
      co_await c->Close(0, "");
      co_return err;
    }
    if (deadline != nc::kNoDeadline && nc::Clock::now() >= deadline) {
      co_await c->Close(0, "handshake timeout");
      co_return Error::New("QUIC handshake timeout");
    }
    co_await c->WaitChange(deadline);
  }
  Error err = c->Err();
  co_await c->Close(0, "");
  co_return err ? err : Error::New("QUIC handshake failed");
}

Error QuicConn::Err() const {
  const auto& info = conn_->Closed();
  if (!info) return {};
  if (info->idle) return ErrIdleTimeout;
  char code[24];
  std::snprintf(code, sizeof code, "%#llx", static_cast<unsigned long long>(info->code));
  return Error::New(std::string("QUIC connection closed (") + (info->by_peer ? "by peer, " : "") +
                    "code " + code + (info->reason.empty() ? "" : ": ") + info->reason + ")");
}

void QuicConn::Flush() {
  send_requested_ = true;
  send_wanted_.Wake();
}

nc::Task<void> QuicConn::SendLoop() {
  auto self = shared_from_this();
  std::vector<std::vector<uint8_t>> batch;
  while (!stopped_) {
    send_requested_ = false;
    // What the connection has goes out in batches: one system call for many datagrams.
    for (;;) {
      batch.clear();
      const auto now = Clock::now();
      while (batch.size() < kSendBatch) {
        std::vector<uint8_t> datagram = conn_->Send(now);
        if (datagram.empty()) break;
        batch.push_back(std::move(datagram));
      }
      if (batch.empty()) break;
      nc::IoResult w = co_await pc_->WriteManyTo(batch, remote_);
      if (w.err && stopped_) break;
    }
    // Only an earlier deadline re-arms the timer (waking its loop, which takes it); a later
    // one is taken when the armed timer fires, which saves a timer syscall per packet.
    if (conn_->NextTimeout() < timer_->timer.expiry()) timer_->timer.cancel();
    if (conn_->GetState() == Connection::State::kClosed) {
      changed_.Wake();
      // While dialing, the dial decides: a Version Negotiation starts over on this socket.
      if (!dialing_) Stop();
    }
    // A Flush during the writes above asked for another round.
    if (!stopped_ && !send_requested_) co_await send_wanted_.Wait();
  }
  if (--loops_ == 0) loops_done_.Wake();
}

nc::Task<void> QuicConn::ReadLoop() {
  auto self = shared_from_this();
  auto stopped = [this] { return stopped_; };
  auto deliver = [this](std::span<uint8_t> datagram, const nc::Addr& from) {
    Deliver(datagram, from);
  };
  Error err = co_await ReadBursts(*pc_, stopped, deliver);
  if (err) {
    // Nothing more can arrive: a dial waiting for its handshake ends now.
    read_err_ = err;
    changed_.Wake();
  }
  if (--loops_ == 0) loops_done_.Wake();
}

nc::Task<void> QuicConn::TimerLoop() {
  auto self = shared_from_this();
  while (!stopped_) {
    const auto when = conn_->NextTimeout();
    if (when == Clock::time_point::max())
      timer_->timer.expires_at(asio::steady_timer::time_point::max());
    else
      timer_->timer.expires_at(when);
    boost::system::error_code ec;
    co_await timer_->timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
    if (stopped_) break;
    if (!ec || Clock::now() >= conn_->NextTimeout()) {
      if (Clock::now() >= conn_->NextTimeout()) {
        conn_->OnTimeout(Clock::now());
        Flush();
        changed_.Wake();
        if (conn_->GetState() == Connection::State::kClosed && !dialing_) Stop();
      }
    }
  }
  if (--loops_ == 0) loops_done_.Wake();
}

void QuicConn::Stop() {
  if (stopped_) return;
  stopped_ = true;
  if (owns_socket_) pc_->Close();
  timer_->timer.cancel();
  send_wanted_.Wake();
  changed_.Wake();
}

nc::Task<void> QuicConn::Close(uint64_t code, std::string reason) {
  auto self = shared_from_this();
  if (!stopped_) {
    conn_->Close(code, std::move(reason));
    // The close frame goes out now; the socket does not wait for the closing period.
    std::vector<uint8_t> datagram = conn_->Send(Clock::now());
    if (!datagram.empty()) co_await pc_->WriteTo(datagram, remote_);
    Stop();
    while (loops_ > 0)
      co_await loops_done_.Wait();
  }
}

}  // namespace tarsel::transport::quic
