#pragma once
// Session: many proxied streams over one authenticated connection. The client opens streams
// (SYN), both sides carry their data (PSH) and close them (FIN); the client announces its
// settings and padding scheme digest, the server answers with its own scheme when they differ
// and with its version, and a version 2 server acknowledges every stream open (SYNACK).
//
// Everything of a session lives on its carrier's executor: one coroutine reads frames and
// hands each stream's data to that stream's reader, waiting until the reader took it (one
// stream that is not read stops the session: that is the protocol's flow control). Writes of
// all streams go through one lock, so a padded write is never interleaved with another.
// Streams are engine connections usable from any executor; each operation hops to the
// session's executor and back.
#include <atomic>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/errors/result.h"
#include "common/net/conn/conn.h"
#include "common/net/conn/waiters.h"
#include "transport/anytls/padding/padding.h"
#include "transport/layer/on_executor.h"
#include "transport/layer/session_stream.h"

namespace tarsel::transport::anytls::session {

namespace conn = common::net::conn;
using conn::Task;

// This side's protocol version.
inline constexpr int kVersion = 2;
// How long a stream open (from the second one on) may wait for its acknowledgement before the
// session is given up.
inline constexpr std::chrono::seconds kSynAckTimeout{3};
// How long a control frame may take to leave.
inline constexpr std::chrono::seconds kControlWriteTimeout{5};

extern const Error kClientDidNotSendSettings;  // "client did not send its settings"

class Stream;
using StreamPtr = std::shared_ptr<Stream>;

struct SessionOptions {
  bool is_client = false;
  // The owner's current scheme: the client pads after it and replaces it when the server sends
  // its own; the server sends it to clients whose digest differs.
  std::shared_ptr<padding::Scheme> padding;
  // Sent as "client" in the client's settings.
  std::string client_metadata;
  // Server: called on the session's executor for every stream the client opens.
  std::function<void(StreamPtr)> on_new_stream;
  // How long an open from the second stream on waits for its acknowledgement (a version 2
  // peer's) before the session is given up.
  std::chrono::milliseconds syn_ack_timeout = kSynAckTimeout;
  // Bytes already read from the carrier that come before anything else (the server's first
  // read beyond the authentication message).
  std::vector<uint8_t> read_ahead;
};

class Session : public std::enable_shared_from_this<Session> {
 public:
  Session(conn::ConnPtr carrier, SessionOptions options);
  ~Session();

  // Starts the receive loop; a client first holds back its settings so that they leave
  // together with the first stream's SYN and data. Call once, after `die_hook` is set.
  void Start();
  // Resolves once the session closed.
  Task<void> Done();

  // Client: a new stream; `on_close` runs once on the session's executor when the stream
  // closes (by its user, the peer or the session's end). The stream belongs to the caller's
  // executor.
  Task<Result<StreamPtr>> OpenStream(std::function<void()> on_close = {});

  // Closes the carrier and every stream. Any thread.
  void Close();
  bool IsClosed() const { return closed_.load(); }
  conn::Executor get_executor() const { return executor_; }
  conn::ConnPtr Carrier() const { return carrier_; }
  // The peer's version (0 until learned).
  int PeerVersion() const { return peer_version_.load(); }

  // Set by the session pool before Start.
  uint64_t seq = 0;
  std::function<void()> die_hook;

  // Runs `task` on the session's executor and gives its result on the caller's.
  template <class T>
  Task<T> OnExecutor(Task<T> task) {
    return layer::OnExecutor(executor_, std::move(task));
  }

 private:
  friend class Stream;

  Task<Result<StreamPtr>> OpenHere(conn::Executor user, std::function<void()> on_close);
  Task<void> RecvLoop();
  // Makes sure `need` unread bytes are in in_; an error when the carrier ends first.
  Task<Error> Fill(size_t need);
  Task<Error> HandleFrame(uint8_t command, uint32_t id, std::span<const uint8_t> data);
  Task<void> WatchSynAck(uint64_t generation);
  void CloseHere();

  // One call is one write of the session's: padded while the write number is below the
  // scheme's stop. Control writes get a deadline and close the session when they fail.
  Task<Error> WriteConn(std::vector<uint8_t> data, bool control);
  Task<Error> WritePadded(std::span<const uint8_t> data, const std::vector<int>& sizes);
  Task<Error> WriteControl(uint8_t command, uint32_t id, std::span<const uint8_t> data = {});
  // A data-less control frame written in a task of its own (FIN from a synchronous Close).
  void SpawnControl(uint8_t command, uint32_t id);

  conn::ConnPtr carrier_;
  SessionOptions options_;
  conn::Executor executor_;

  std::map<uint32_t, StreamPtr> streams_;
  uint32_t stream_id_ = 0;
  std::atomic<int> peer_version_{0};
  bool settings_received_ = false;

  // Writing.
  conn::AsyncMutex write_lock_;
  bool buffering_ = false;
  std::vector<uint8_t> buffer_;
  bool send_padding_ = false;
  uint32_t pkt_counter_ = 0;

  // Reading: unread bytes are in_[in_at_, in_end_).
  std::vector<uint8_t> in_;
  size_t in_at_ = 0;
  size_t in_end_ = 0;

  // The pending open acknowledgement.
  bool syn_pending_ = false;
  uint64_t syn_generation_ = 0;
  conn::Waiters syn_wake_;

  std::atomic<bool> closed_{false};
  conn::Waiters done_;
};

// One stream of a session as an engine connection. There is no half-close in the protocol:
// CloseWrite closes the stream.
// After the peer's FIN (and all data before it) a read ends with kEOF; after the session ended,
// with kClosed.
class Stream final : public layer::SessionStream<Stream, Session> {
 public:
  using SessionStream::SessionStream;

  // Sends FIN (when the session is open) and lets the stream go.
  Error Close() override;
  Error CloseWrite() override { return Close(); }
  Error SetWriteDeadline(conn::Deadline t) override;

  // Server: the single report of whether the destination was reached (version 2 peers get a
  // SYNACK, with the error's text on failure; older peers nothing).
  Task<Error> HandshakeSuccess();
  Task<Error> HandshakeFailure(Error err);

 private:
  friend class Session;
  Task<conn::IoResult> ReadHere(std::span<uint8_t> p) override;
  Task<conn::IoResult> WriteHere(std::span<const uint8_t> p) override;
  Task<Error> ReportHere(Error err);
  // The user or the peer's SYNACK closes the stream: FIN goes out while the session is open.
  void CloseWithError(Error err);
  // The peer's FIN or the session's end: nothing is sent.
  void CloseLocally(Error err);
  void Finish(Error err);
  void Wake();

  // Data the receive loop hands over (a view into its buffer, valid until drained).
  std::span<const uint8_t> in_;
  Error die_err_;
  std::function<void()> die_hook_;
  bool reported_ = false;

  conn::Waiters drained_;
};

}  // namespace tarsel::transport::anytls::session
