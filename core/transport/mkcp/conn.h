#pragma once
// Conn: one end of an mKCP conversation as an engine stream connection. The conversation's
// ARQ state (conversation.h) lives on the connection's executor; a flush task runs it every
// TTI milliseconds and whenever a write, a drained read or input asks for it, and is the only
// task that sends datagrams. A client end (Dial) reads its carrier itself; a server end is fed
// by its Listener.
#include <chrono>
#include <functional>
#include <memory>
#include <vector>

#include "common/errors/result.h"
#include "common/net/conn/conn.h"
#include "common/net/conn/packet_conn.h"
#include "common/net/conn/waiters.h"
#include "transport/mkcp/config.h"
#include "transport/mkcp/conversation.h"
#include "transport/mkcp/packet.h"

namespace tarsel::transport::mkcp {

namespace conn = common::net::conn;

// How many datagrams a reader takes at once after waiting for one.
inline constexpr size_t kReadBurst = 64;

class Conn final : public conn::Conn, public std::enable_shared_from_this<Conn> {
 public:
  // Sends the datagrams to the peer in order; n is how many went out before an error.
  using Send = std::function<conn::Task<conn::IoResult>(std::span<const std::vector<uint8_t>>)>;

  // The client end over `carrier`, whose datagrams go to and come from `remote`. Fails only
  // when the authenticator cannot be built; the caller keeps `carrier` then. Otherwise the
  // connection owns it and closes it when the conversation ends.
  static Result<std::shared_ptr<Conn>> Dial(conn::PacketConnPtr carrier, conn::Addr remote,
                                            const Config& cfg);
  // A server end; `closer` runs once when the conversation ends. Call Start after making it.
  Conn(conn::Executor executor, const Config& cfg, PacketWriter writer, uint16_t conv,
       conn::Addr local, conn::Addr remote, Send send, std::function<void()> closer);
  void Start();

  // The segments of one received datagram. With `flush_now` false the flush it asks for waits
  // for FlushIfWanted, so that a reader answers a burst of datagrams with one flush.
  void Input(const std::vector<Segment>& segments, bool flush_now = true);
  void FlushIfWanted();
  // Ends the conversation at once, without a closing handshake.
  void Terminate();
  ConnState State() const { return conversation_.state(); }

  conn::Executor get_executor() override { return executor_; }
  conn::Task<conn::IoResult> Read(std::span<uint8_t> p) override;
  conn::Task<conn::IoResult> Write(std::span<const uint8_t> p) override;
  Error Close() override;
  // mKCP has no half-close; the whole stream closes with Close.
  Error CloseWrite() override { return {}; }
  conn::Addr LocalAddr() override { return local_; }
  conn::Addr RemoteAddr() override { return remote_; }
  Error SetReadDeadline(conn::Deadline t) override;
  Error SetWriteDeadline(conn::Deadline t) override;

 private:
  uint32_t Now() const;
  void WakeFlush();
  conn::Task<void> FlushLoop();
  conn::Task<void> WriteWithRetries(std::span<const std::vector<uint8_t>> datagrams);
  conn::Task<void> ReadCarrier(conn::PacketConnPtr carrier, PacketReader reader);

  conn::Executor executor_;
  Config cfg_;
  PacketWriter writer_;
  conn::Addr local_;
  conn::Addr remote_;
  Send send_;
  std::function<void()> closer_;
  conn::Clock::time_point created_;
  Conversation conversation_;
  conn::Deadline read_deadline_ = conn::kNoDeadline;
  conn::Deadline write_deadline_ = conn::kNoDeadline;
  conn::Waiters readable_;
  conn::Waiters writable_;
  conn::Waiters flush_wake_;
  bool flush_pending_ = false;
  bool flush_wanted_ = false;
  bool done_ = false;
};

}  // namespace tarsel::transport::mkcp
