#pragma once
// An HTTP/3 session kept running on its QUIC connection: a task of its own feeds it what the
// connection receives, and requests wait for their heads and bodies. Every member runs on the
// connection's executor; callers elsewhere hop there.
#include <deque>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "common/net/conn/waiters.h"
#include "transport/quic/http3/session.h"
#include "transport/quic/quic_conn.h"

namespace tarsel::transport::quic::http3 {

using Headers = std::vector<std::pair<std::string, std::string>>;

class LiveSession : public std::enable_shared_from_this<LiveSession> {
 public:
  // Opens the session's streams and starts feeding it; `quic` must be established (or
  // sending 0-RTT).
  static Result<std::shared_ptr<LiveSession>> Start(std::shared_ptr<QuicConn> quic,
                                                    Session::Side side,
                                                    Session::Options options = {});

  QuicConn& Quic() { return *quic_; }
  Session& H3() { return *session_; }
  // Why the connection ended; none while it works.
  Error Ended() const { return ended_; }

  // Client: a request whose body (with `body`) follows with Write and End.
  Result<uint64_t> Request(const Headers& headers, bool body);
  // Server: the next stream whose request head is complete.
  nc::Task<Result<uint64_t>> Accept();
  // Server: answers `stream` with a head; its body follows with Write and End.
  Error Respond(uint64_t stream, const Headers& headers);

  // The head of the peer's request or response on `stream`, once complete.
  nc::Task<Result<Headers>> Head(uint64_t stream);
  // At least one body byte, kEOF at its end; a reset or the connection's end as an error.
  nc::Task<nc::IoResult> Read(uint64_t stream, std::span<uint8_t> p);
  // Returns once the bytes are queued, each part when the stream has room for it
  // (Session::BodyRoom).
  nc::Task<nc::IoResult> Write(uint64_t stream, std::span<const uint8_t> p);
  Error End(uint64_t stream);
  // The peer's SETTINGS once received (see Session::PeerSettings); the connection's end or
  // kTimeout at `until` before.
  nc::Task<Result<std::map<uint64_t, uint64_t>>> PeerSettings(nc::Deadline until);
  // HTTP datagrams of `stream` (Session::Options::datagrams): sent at once, or the next
  // received one; a reset of the stream or the connection's end fails the wait.
  Error SendDatagram(uint64_t stream, std::span<const uint8_t> payload);
  nc::Task<Result<std::vector<uint8_t>>> ReceiveDatagram(uint64_t stream);

  // Abandons `stream` (H3_REQUEST_CANCELLED).
  void Cancel(uint64_t stream);
  // Done with `stream`: a response or request not yet complete is cancelled.
  void Forget(uint64_t stream);
  nc::Task<void> Close();

  static constexpr uint64_t kRequestCancelled = 0x10c;

 private:
  LiveSession(std::shared_ptr<QuicConn> quic, std::unique_ptr<Session> session)
      : quic_(std::move(quic)), session_(std::move(session)) {}
  nc::Task<void> Run();
  nc::Task<void> WaitChange();
  // The error a stream's operations fail with once it or the connection ended, if it has.
  Error StreamError(uint64_t stream);

  std::shared_ptr<QuicConn> quic_;
  std::unique_ptr<Session> session_;
  nc::Waiters changed_;
  std::deque<uint64_t> heads_;
  Error ended_;
};

}  // namespace tarsel::transport::quic::http3
