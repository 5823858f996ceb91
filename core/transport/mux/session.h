#pragma once
// Session: many streams over one carrier connection, with smux (v1, v2) or yamux framing.
//
// Everything of a session (its streams' buffers and windows included) lives on the carrier's
// executor: one coroutine reads frames and files them to their streams, one writes the queued
// frames in batches. Streams are engine connections usable from any executor: each operation
// hops to the session's executor and back, like the HTTP/2 streams do.
//
// Memory: a stream takes at most its window from the peer (smux v2, yamux; a peer that sends
// more breaks the session), and all streams together hold at most `session_buffer` bytes: past
// that the session stops reading the carrier until readers catch up (the only bound smux v1
// has). A writer returns once its frames left, so writes never pile up either.
#include <atomic>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <chrono>
#include <deque>
#include <map>
#include <memory>
#include <optional>

#include "common/errors/result.h"
#include "common/net/conn/conn.h"
#include "common/net/conn/waiters.h"
#include "transport/layer/on_executor.h"
#include "transport/layer/session_stream.h"
#include "transport/mux/frame.h"

namespace tarsel::transport::mux {

namespace conn = common::net::conn;
using conn::Task;

struct SessionConfig {
  Framing framing = Framing::kSmuxV1;
  // Largest payload of one frame, sent or accepted (smux's length field caps it at 65535).
  size_t max_frame = 32768;
  // Bytes held for all streams before reading pauses.
  size_t session_buffer = 4u << 20;
  // What one stream may hold unread (smux v2, yamux; yamux takes at least its 256 KiB).
  uint32_t stream_window = 256u << 10;
  // A ping (yamux) or NOP (smux) this often; a carrier silent for `keepalive_timeout` is
  // closed. Zero: off.
  std::chrono::milliseconds keepalive_interval{0};
  std::chrono::milliseconds keepalive_timeout{30000};
  // Streams opened by the peer that wait for Accept; more are refused.
  size_t accept_backlog = 1024;
};

class Stream;
using StreamPtr = std::shared_ptr<Stream>;

// Ids that count up by one from `next` and wrap (Sudoku): the first one neither 0 nor in use;
// `next` moves past it.
uint32_t NextFreeStreamID(uint32_t& next, const std::map<uint32_t, StreamPtr>& in_use);

class Session : public std::enable_shared_from_this<Session> {
 public:
  enum class Role { kClient, kServer };

  // Starts reading the carrier (on its executor) at once.
  static std::shared_ptr<Session> Start(Role role, conn::ConnPtr carrier, SessionConfig config);
  Session(Role role, conn::ConnPtr carrier, SessionConfig config);
  ~Session();

  // Opens a stream (client side). The stream belongs to the caller's executor. `payload` goes
  // with the open where the framing carries one (Sudoku: the target).
  Task<Result<StreamPtr>> Open(std::span<const uint8_t> payload = {});
  // The next stream the peer opened; fails once the session ended.
  Task<Result<StreamPtr>> Accept();
  // Closes the carrier; every stream fails. Any thread.
  void Close();

  bool Closed() const { return closed_.load(); }
  // Closed, or the peer said it takes no new streams.
  bool CanOpen() const { return !closed_.load() && !going_away_.load(); }
  int NumStreams() const { return num_streams_.load(); }
  conn::Executor get_executor() const { return executor_; }
  const SessionConfig& Config() const { return config_; }
  conn::ConnPtr Carrier() const { return carrier_; }

  // Runs `task` on the session's executor and gives its result on the caller's.
  template <class T>
  Task<T> OnExecutor(Task<T> task) {
    return layer::OnExecutor(executor_, std::move(task));
  }

 private:
  friend class Stream;

  Task<void> ReadLoop();
  Task<void> WriteLoop();
  Task<void> KeepAliveLoop();
  Task<Result<StreamPtr>> OpenHere(conn::Executor user, std::vector<uint8_t> payload);
  Task<Result<StreamPtr>> AcceptHere();
  void Handle(Frame& f);
  void HandleOpen(Frame& f);
  void Fail(const Error& err);
  // Queues a frame; returns its sequence number (see WaitSent).
  uint64_t Queue(std::vector<uint8_t> frame);
  // Returns once frames up to `seq` went to the carrier, or the session failed.
  Task<void> WaitSent(uint64_t seq);
  void Forget(uint32_t id);
  // A reader took n bytes of the session's buffer.
  void Drained(size_t n);
  // The peer's initial credit for a stream, and what our window adds to yamux's default.
  uint32_t InitialCredit() const;
  uint32_t WindowDelta() const;

  const Role role_;
  conn::ConnPtr carrier_;
  const SessionConfig config_;
  conn::Executor executor_;

  std::map<uint32_t, StreamPtr> streams_;
  std::deque<StreamPtr> backlog_;
  uint32_t next_id_;
  size_t buffered_ = 0;
  std::deque<std::vector<uint8_t>> queue_;
  size_t queued_bytes_ = 0;
  uint64_t queued_seq_ = 0;
  uint64_t sent_seq_ = 0;
  conn::Deadline last_received_{};
  Error err_;

  conn::Waiters accept_wake_;
  conn::Waiters write_wake_;
  conn::Waiters sent_wake_;
  conn::Waiters drained_wake_;
  conn::Waiters stop_wake_;

  std::atomic<bool> closed_{false};
  std::atomic<bool> going_away_{false};
  std::atomic<int> num_streams_{0};
};

// One stream of a session as an engine connection.
class Stream final : public layer::SessionStream<Stream, Session> {
 public:
  using SessionStream::SessionStream;

  // What the peer's open carried (Sudoku: the target); empty otherwise.
  const std::vector<uint8_t>& OpenPayload() const { return open_payload_; }
  // Ends this side (FIN) and lets the stream go: later frames for it are dropped.
  Error Close() override;
  Error CloseWrite() override;
  Error SetWriteDeadline(conn::Deadline t) override;

 private:
  friend class Session;
  Task<conn::IoResult> ReadHere(std::span<uint8_t> p) override;
  Task<conn::IoResult> WriteHere(std::span<const uint8_t> p) override;
  void CloseHere();
  void CloseWriteHere();
  // Why the stream cannot go on, or empty.
  Error Broken() const;
  void Wake();

  std::vector<uint8_t> open_payload_;

  // Receiving.
  std::deque<std::vector<uint8_t>> in_;
  size_t in_at_ = 0;     // read offset into in_.front()
  size_t in_bytes_ = 0;  // unread bytes held
  uint32_t consumed_ = 0;
  uint32_t announced_ = 0;  // smux v2: the consumed count last told; yamux: credited so far
  bool fin_received_ = false;
  bool reset_ = false;
  Error reset_reason_;  // the peer's reason, when its framing tells one
  // Sending.
  uint64_t sent_ = 0;
  uint64_t send_limit_ = 0;  // the peer lets us send up to here
  bool fin_sent_ = false;
  bool closed_ = false;

  conn::Waiters writable_;
};

}  // namespace tarsel::transport::mux
