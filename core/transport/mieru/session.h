#pragma once
// Session: one proxied stream inside an underlay, as an engine connection.
//
// Flow control: each direction numbers its data segments from 0. A receiver tells the sender,
// on every segment it sends and in acknowledgements, the next sequence it expects (unack) and
// how many more segments it can hold (window); the sender keeps below unack + window. A
// receiver sends an acknowledgement when reading has freed a quarter of its room beyond what
// the sender may still send, or when the sender has run out of room.
//
// Reads and writes run on the caller's executor and meet the underlay's reader and writer in
// two queues under one lock: a stream on an underlay of another executor then moves its data
// without a hop to that executor and back on every call. A write queues its bytes (at most
// kSendQueueBytes wait per session) and a drain on the underlay's executor seals them, a few
// segments to one write of the underlay; the fragments of one queued write count down to 0 on
// its last.
//
// Closing ends both directions (the protocol has no half-close): the close request goes out
// after the queued bytes, the peer answers with a close response, reads end with kEOF after the
// data that came before the peer's close, and with kClosed after the underlay ended.
//
// On a UDP underlay the same fields also drive retransmission: each sent data segment is kept
// (RetransmitQueue) until the peer's unack sequence passes it, a receiver puts segments back in
// order (ReceiveOrder) and answers every data segment with an acknowledgement, and the close
// request waits until everything sent was acknowledged. A sender whose peer has no room and
// nothing unacknowledged still sends one segment: its retransmissions probe for the room
// whose announcement may have been lost.
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "transport/layer/session_stream.h"
#include "transport/mieru/receive_order.h"
#include "transport/mieru/retransmission.h"
#include "transport/mieru/underlay.h"
#include "transport/mieru/wakeup.h"

namespace tarsel::transport::mieru {

// Segments one session holds unread at most; what it announces as its window at the start.
inline constexpr uint16_t kReceiveWindow = 256;
// Segments a session has on the way on a UDP underlay at most: with no congestion control, a
// burst of a whole window would overflow the receiving socket's buffer.
inline constexpr int32_t kDatagramsInFlight = 64;
// Written bytes a session holds before the writer waits for the drain.
inline constexpr size_t kSendQueueBytes = 512 * 1024;
// How long a closed session's queued bytes may wait for the peer's room before the close goes
// without them.
inline constexpr std::chrono::seconds kCloseDrainTimeout{10};
// Segments a drain seals into one write of the underlay at most.
inline constexpr size_t kDrainBatch = 4;

class Session final : public layer::SessionStream<Session, Underlay> {
 public:
  using SessionStream::SessionStream;

  Task<conn::IoResult> Read(std::span<uint8_t> p) override;
  Task<conn::IoResult> Write(std::span<const uint8_t> p) override;
  Error Close() override;
  Error CloseWrite() override { return Close(); }
  Error SetReadDeadline(conn::Deadline t) override;
  Error SetWriteDeadline(conn::Deadline t) override;

 private:
  friend class Underlay;

  // Any executor.
  Task<conn::IoResult> ReadHere(std::span<uint8_t> p) override;
  Task<conn::IoResult> WriteHere(std::span<const uint8_t> p) override;

  // From the underlay's reader.
  void OnOpened();
  // False when the peer broke the flow control (the underlay then ends). On a UDP underlay
  // `ack` is the acknowledgement to send back.
  bool OnData(const Metadata& m, std::vector<uint8_t> payload, std::optional<Metadata>& ack);
  void OnPeerWindow(const Metadata& m);
  void OnPeerClosed();
  void OnUnderlayEnded();

  // Under mu_: the flow-control fields of a segment this side sends now.
  void Stamp(Metadata& m);
  uint16_t FreeWindow() const;
  // Under mu_: the acknowledgement to send after a read freed room, if one is due.
  std::optional<Metadata> DueAcknowledgement();
  // Under mu_: takes the peer's window; true when the drain is to start. On a UDP underlay a
  // segment to send again at once goes to `resend`.
  bool OnPeerWindowLocked(const Metadata& m, std::optional<RetransmitQueue::Entry>& resend);
  // Sends a copy of `e` again with fresh flow-control fields (UDP).
  void SpawnResend(RetransmitQueue::Entry e);
  // Under mu_: true (and counted as running) when bytes wait, the peer has room and no drain
  // runs. The caller spawns it once the lock is off: a spawn may run it at once.
  bool ClaimDrainLocked();
  void SpawnDrain();
  // On the underlay's executor: seals queued bytes while the peer has room.
  Task<void> Drain();
  void SendCloseRequest();
  void CloseHere();
  // The timer after which a close waiting for the drain goes without the queued bytes.
  void ArmCloseDeadline();
  void WakeLocked();
  // UDP underlay: how many segments past the peer's unack may go now; whether everything sent
  // was acknowledged (a close may go).
  int32_t SendRoomLocked() const;
  bool SettledLocked() const;
  // UDP underlay, on its executor: the retransmission timer follows the queue's deadline.
  void ArmRetransmit();
  void OnRetransmitTimer();
  Task<void> Resend(std::vector<Metadata> metadata, std::vector<std::vector<uint8_t>> payloads);
  void StopRetransmitLocked();

  // Guards what the caller's side and the underlay's side both touch (all below but the
  // opening fields, which only the underlay's executor uses).
  std::mutex mu_;
  Wakeup reader_wake_{user_};
  Wakeup writer_wake_{user_};
  bool reader_waiting_ = false;
  bool writer_waiting_ = false;

  // Receiving.
  std::deque<std::vector<uint8_t>> queue_;
  size_t head_read_ = 0;  // bytes of queue_.front() already read
  ReceiveOrder order_;
  uint32_t announced_unack_ = 0;
  uint16_t announced_window_ = kReceiveWindow;
  // Sending: each queued write whole, the bytes of the first one already sealed.
  std::deque<std::vector<uint8_t>> outgoing_;
  size_t outgoing_head_ = 0;
  size_t outgoing_bytes_ = 0;
  bool draining_ = false;
  // The close request waits for the queued bytes, kCloseDrainTimeout at most; then they are
  // dropped (abandoned).
  bool close_after_drain_ = false;
  bool abandoned_ = false;
  // On the underlay's executor only.
  std::shared_ptr<boost::asio::steady_timer> close_deadline_;
  uint32_t send_next_ = 0;
  uint32_t peer_unack_ = 0;
  uint16_t peer_window_ = kReceiveWindow;
  // UDP underlay: sent data segments not yet acknowledged, and their timer.
  RetransmitQueue retransmit_;
  std::shared_ptr<boost::asio::steady_timer> retransmit_timer_;
  // Client: the open response came (or no-wait mode does not wait for it).
  bool opened_ = false;
  conn::Waiters opened_wake_;

  bool closed_ = false;       // by this side: nothing more is sent or read
  bool peer_closed_ = false;  // reads end after the queue
  bool underlay_ended_ = false;
};

}  // namespace tarsel::transport::mieru
