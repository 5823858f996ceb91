#pragma once
// The ARQ state of one mKCP conversation, without sockets or timers: segments go in through
// Input, segments to send come out of Flush, and every call takes the connection's clock (ms
// since creation, 32 bits) as an argument, so the whole protocol runs on a virtual clock in
// tests. Conn (conn.h) drives it from its flush task and its datagram reader.
#include <cstdint>
#include <deque>
#include <functional>
#include <span>
#include <unordered_map>
#include <vector>

#include "common/errors/errors.h"
#include "transport/mkcp/config.h"
#include "transport/mkcp/segment.h"

namespace tarsel::transport::mkcp {

enum class ConnState : uint8_t {
  kOpen,
  kLocalClosing,
  kRemoteClosing,
  kTerminating,
  kRemoteTerminating,
  kTerminated,
};

class Conversation {
 public:
  Conversation(const Config& cfg, uint16_t conv, uint32_t mss, uint32_t now);

  // Fired when readers (data delivered, state changed) or writers (window room, state changed)
  // may proceed.
  std::function<void()> signal_read = [] {};
  std::function<void()> signal_write = [] {};

  enum class QueueOutcome { kQueued, kWindowFull, kClosed };
  // Appends one chunk of at most mss bytes to the send window.
  QueueOutcome Queue(std::span<const uint8_t> chunk);
  // Moves delivered bytes into b; 0 when none are buffered.
  size_t Take(std::span<uint8_t> b);
  // Nothing buffered and no more will come: Read reports the end of stream.
  bool ReadAtEnd() const;

  // Close of the stream; sets `run_terminate` when the conversation ended at once.
  Error Close(uint32_t now, bool& run_terminate);
  // Enters terminated (the listener's close, or the end of the handshake).
  void EnterTerminated(uint32_t now) { SetState(ConnState::kTerminated, now); }

  struct InputOutcome {
    bool flush = false;
    bool terminate = false;
  };
  InputOutcome Input(const std::vector<Segment>& segments, uint32_t now);

  using Sink = std::function<void(const Segment&)>;
  // Hands the segments due now to `sink`, in order; returns true when the conversation has just
  // become terminated (after its last terminate command).
  bool Flush(uint32_t now, const Sink& sink);

  ConnState state() const { return state_; }
  uint16_t conv() const { return conv_; }
  uint32_t mss() const { return mss_; }
  uint32_t rto() const { return rto_; }
  uint32_t control_window() const { return control_window_; }
  uint32_t total_in_flight() const { return total_in_flight_; }
  size_t send_window_size() const { return send_window_.size(); }

 private:
  struct AckItem {
    uint32_t number;
    uint32_t timestamp;
    uint32_t next_flush;
  };

  void SetState(ConnState s, uint32_t now);
  void DropSendWindow();
  void ForgetInFlight(const DataSegment& s);
  void UpdateFirstUnacked();
  void HandleOption(uint8_t option, uint32_t now);
  void ProcessSendingNext(uint32_t n);
  void ProcessReceivingNext(uint32_t n);
  bool ProcessAck(uint32_t n);
  void HandleFastAck(uint32_t m);
  void UpdatePeerRto(uint32_t p, uint32_t now);
  void UpdateRtt(uint32_t r, uint32_t now);
  void OnPacketLoss(uint32_t rate);
  void InputData(const DataSegment& d, uint32_t now);
  bool InputAck(const AckSegment& a, uint32_t now);
  bool InputCommand(const CmdOnlySegment& c, uint32_t now);
  void Deliver();
  uint8_t OptionByte() const { return state_ == ConnState::kLocalClosing ? kOptionClose : 0; }
  CmdOnlySegment PingSegment(uint8_t cmd) const;
  AckSegment NewAckSegment() const;
  void FlushAcks(uint32_t now, const Sink& sink);
  void FlushSend(uint32_t now, const Sink& sink);
  size_t ReadBufBound() const;

  Config cfg_;
  uint16_t conv_;
  uint32_t mss_;
  uint32_t sending_in_flight_size_;
  uint32_t receiving_in_flight_size_;
  uint32_t sending_buffer_size_;
  uint32_t rto_ = 100;
  uint32_t rtt_variation_ = 0;
  uint32_t srtt_ = 0;
  uint32_t min_rtt_;
  uint32_t rto_updated_ = 0;
  ConnState state_ = ConnState::kOpen;
  uint32_t state_begin_ = 0;
  uint32_t last_incoming_;
  uint32_t last_ping_;
  std::vector<uint8_t> read_buf_;
  size_t read_offset_ = 0;
  std::unordered_map<uint32_t, std::vector<uint8_t>> recv_cache_;
  uint32_t recv_next_ = 0;
  std::vector<AckItem> ack_list_;
  uint32_t ack_list_min_ = 0;  // the smallest number in ack_list_ (plain comparison)
  bool ack_dirty_ = false;
  std::deque<DataSegment> send_window_;
  uint32_t send_next_ = 0;
  uint32_t first_unacked_ = 0;
  uint32_t remote_recv_win_ = 32;
  uint32_t total_in_flight_ = 0;
  uint32_t control_window_;
  bool first_unacked_was_updated_ = false;
};

}  // namespace tarsel::transport::mkcp
