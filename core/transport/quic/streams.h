#pragma once
// The streams and DATAGRAM frames of one QUIC connection, for protocols that carry their own
// traffic over it: each stream becomes an engine stream connection (StreamConn), streams the
// peer opens wait in order for Accept, and datagrams are sent and received whole.
//
// One coroutine follows the connection's changes: it wakes the connection of the stream whose
// data arrived (not every stream on every packet), wakes writers and openers waiting for room,
// and moves received datagrams into a bounded queue. Everything runs on the connection's
// executor; the calls below may come from any executor and hop there. Once QuicStreams exists it
// owns the connection's readable-stream reports; code that read streams directly before (an HTTP/3
// exchange) must be done by then.
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "transport/quic/quic_conn.h"

namespace tarsel::transport::quic {

class StreamConn;
struct StreamConnState;

class QuicStreams : public std::enable_shared_from_this<QuicStreams> {
 public:
  static std::shared_ptr<QuicStreams> New(std::shared_ptr<QuicConn> conn);
  ~QuicStreams();

  QuicConn& Conn() { return *conn_; }
  const std::shared_ptr<QuicConn>& ConnPtr() const { return conn_; }

  // Opens a stream, waiting up to `until` while the peer's stream limit allows no more.
  nc::Task<Result<std::shared_ptr<StreamConn>>> Open(bool bidirectional,
                                                     nc::Deadline until = nc::kNoDeadline);
  // The next stream of that kind the peer opened, in the order they were opened.
  nc::Task<Result<std::shared_ptr<StreamConn>>> Accept(bool bidirectional,
                                                       nc::Deadline until = nc::kNoDeadline);

  // Queues one datagram; too large a payload fails (see MaxDatagramPayload).
  nc::Task<Error> SendDatagram(std::span<const uint8_t> payload);
  // The largest payload SendDatagram takes now (0 when the peer takes no datagrams).
  nc::Task<size_t> MaxDatagramPayload();
  // The next received datagram; kTimeout at `until`, the connection's error once it ended.
  nc::Task<Result<std::vector<uint8_t>>> ReceiveDatagram(nc::Deadline until = nc::kNoDeadline);

  // Why the connection ended; empty while it is open.
  Error Err() const;
  // Closes the connection with the code and reason; every stream then fails.
  nc::Task<void> Close(uint64_t code, std::string reason);

  // Runs `task` on the connection's executor and gives its result on the caller's.
  template <class T>
  nc::Task<T> OnExecutor(nc::Task<T> task) {
    auto here = co_await boost::asio::this_coro::executor;
    if (here == conn_->get_executor()) {
      T out = co_await std::move(task);
      co_return out;
    }
    std::optional<T> out = co_await boost::asio::co_spawn(
        conn_->get_executor(), Optional(std::move(task)), boost::asio::use_awaitable);
    co_return std::move(*out);
  }

  // Received datagrams beyond this many, not yet taken, are dropped.
  static constexpr size_t kDatagramBacklog = 1024;

 private:
  friend class StreamConn;
  explicit QuicStreams(std::shared_ptr<QuicConn> conn) : conn_(std::move(conn)) {}
  template <class T>
  static nc::Task<std::optional<T>> Optional(nc::Task<T> task) {
    T out = co_await std::move(task);
    co_return std::optional<T>(std::move(out));
  }
  // OpenHere or AcceptHere, run on the connection's executor for a stream the caller's
  // executor uses.
  using StreamHere = nc::Task<Result<std::shared_ptr<StreamConn>>> (QuicStreams::*)(
      bool bidirectional, nc::Deadline until, nc::Executor user);
  nc::Task<Result<std::shared_ptr<StreamConn>>> StreamForCaller(StreamHere here, bool bidirectional,
                                                                nc::Deadline until);
  nc::Task<Result<std::shared_ptr<StreamConn>>> OpenHere(bool bidirectional, nc::Deadline until,
                                                         nc::Executor user);
  nc::Task<Result<std::shared_ptr<StreamConn>>> AcceptHere(bool bidirectional, nc::Deadline until,
                                                           nc::Executor user);
  nc::Task<Result<std::vector<uint8_t>>> ReceiveDatagramHere(nc::Deadline until);
  nc::Task<void> Follow();
  void Dispatch();
  std::shared_ptr<StreamConn> Attach(uint64_t id, nc::Executor user);
  void Detach(uint64_t id) { conns_.erase(id); }
  bool Ended() const;

  std::shared_ptr<QuicConn> conn_;
  std::map<uint64_t, std::shared_ptr<StreamConnState>> conns_;
  // Peer streams not yet accepted, and how many of each kind the peer has opened so far.
  std::deque<uint64_t> incoming_[2];
  uint64_t peer_opened_[2] = {0, 0};
  nc::Waiters incoming_wanted_;
  std::deque<std::vector<uint8_t>> datagrams_;
  nc::Waiters datagram_wanted_;
  // Woken on every change: writers waiting for acknowledgements, openers for stream credit.
  nc::Waiters room_;
  bool following_ = false;
};

}  // namespace tarsel::transport::quic
