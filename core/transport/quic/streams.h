#pragma once
// The streams and DATAGRAM frames of one QUIC connection, for protocols that carry their own
// traffic over it: each stream becomes an engine stream connection (StreamConn), streams the
// peer opens wait in order for Accept, and datagrams are sent and received whole.
//
// One coroutine follows the connection's changes: it wakes the connection of the stream whose
// data arrived (not every stream on every packet), wakes writers and openers waiting for room,
// and moves received datagrams into a bounded queue. Everything runs on the connection's
// executor. Once QuicStreams exists it owns the connection's readable-stream reports; code
// that read streams directly before (an HTTP/3 exchange) must be done by then.
#include <deque>
#include <map>
#include <memory>
#include <vector>

#include "transport/quic/quic_conn.h"

namespace tarsel::transport::quic {

class StreamConn;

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
  Error SendDatagram(std::span<const uint8_t> payload);
  // The largest payload SendDatagram takes now (0 when the peer takes no datagrams).
  size_t MaxDatagramPayload() const { return conn_->Quic().MaxDatagramPayload(); }
  // The next received datagram; kTimeout at `until`, the connection's error once it ended.
  nc::Task<Result<std::vector<uint8_t>>> ReceiveDatagram(nc::Deadline until = nc::kNoDeadline);

  // Why the connection ended; empty while it is open.
  Error Err() const;
  // Closes the connection with the code and reason; every stream then fails.
  nc::Task<void> Close(uint64_t code, std::string reason);

  // Received datagrams beyond this many, not yet taken, are dropped.
  static constexpr size_t kDatagramBacklog = 1024;

 private:
  friend class StreamConn;
  explicit QuicStreams(std::shared_ptr<QuicConn> conn) : conn_(std::move(conn)) {}
  nc::Task<void> Follow();
  void Dispatch();
  std::shared_ptr<StreamConn> Attach(uint64_t id);
  void Detach(uint64_t id) { conns_.erase(id); }
  bool Ended() const;

  std::shared_ptr<QuicConn> conn_;
  std::map<uint64_t, StreamConn*> conns_;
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
