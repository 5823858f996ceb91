#pragma once
// One TCP connection terminated by the stack: the stack plays the server for whatever address
// the peer dialled. It holds the protocol state only; time comes in as an argument and
// segments go out through `Emit`, so the stack decides when timers fire and where packets go.
//
// Receiving: in-order bytes go to a bounded buffer that the consumer drains with `Read`; the
// advertised window is the room left in it, so a slow consumer closes the window and the peer
// stops (back-pressure). Out-of-order bytes within the window are kept and reported with SACK.
// In-order bytes of a segment whose payload lasts the batch are held in the packet instead,
// after the buffered ones, until `EndBatch`: a consumer that sends them on at the end of the
// batch takes them from there, and only what it leaves is copied into the buffer.
// Sending: bytes the consumer `Write`s go out within the smaller of the peer's window and the
// congestion window. A loss found by three duplicate acknowledgements, or by the peer's SACK
// blocks, starts fast recovery: with SACK only the holes are sent again, as far as the bytes
// still in the network leave room (RFC 6675), without it NewReno's one hole per round trip.
// After the RFC 6298 timeout everything unacknowledged goes again (go-back-N) except what the
// peer SACKs from then on. The congestion window is CUBIC's unless the settings choose NewReno
// or BBR; BBR also paces, and segments it holds back leave on the timer.
#include <array>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "netstack/byte_ring.h"
#include "netstack/congestion.h"
#include "netstack/out_of_order_ranges.h"
#include "netstack/rtt_estimator.h"
#include "netstack/sack_scoreboard.h"
#include "netstack/tcp_segment.h"

namespace tarsel::netstack {

struct TcpEndpoints {
  address local;  // the address the peer dialled
  uint16_t local_port = 0;
  address remote;  // the peer
  uint16_t remote_port = 0;
};

struct TcpSettings {
  uint16_t mss = 1460;  // the largest segment our MTU carries
  // The receive buffer bounds the advertised window. A connection starts with
  // `initial_receive_buffer` and doubles it up to `receive_buffer` after each batch whose bytes
  // the consumer took as they came: a fast consumer gets a window that covers the time it
  // spends sending them on, a slow one never holds more than the initial buffer of unread bytes
  // on its account.
  size_t receive_buffer = 1u << 20;
  size_t initial_receive_buffer = 1u << 20;
  size_t send_buffer = 1u << 20;
  // Retransmissions of one segment before the connection is given up.
  int max_retries = 12;
  // The device checksums for us, and segments when `max_packet_payload` is above the MSS (see
  // StackOptions::offload): sent packets carry up
  // to `max_packet_payload` bytes and leave the checksum to the device.
  bool offload = false;
  size_t max_packet_payload = 0;
  CongestionControl congestion = CongestionControl::kCubic;
  // Keep-alive (RFC 1122 4.2.3.6): after `idle` with nothing heard from the peer and nothing in
  // flight, a probe every `interval`; after `probes` unanswered ones the connection ends. Off
  // while `idle` is zero.
  struct KeepAlive {
    std::chrono::milliseconds idle{0};
    std::chrono::milliseconds interval{0};
    int probes = 0;
  } keep_alive;
};

class TcpConnection {
 public:
  using Clock = std::chrono::steady_clock;
  // `segment_size` 0: the packet is complete. Otherwise it was built for an offloading device:
  // its checksum is partial and a payload longer than `segment_size` is cut into such segments.
  using Emit = std::function<void(std::vector<uint8_t> packet, uint16_t segment_size)>;

  enum class State {
    kSynSent,
    kSynReceived,
    kEstablished,
    kCloseWait,
    kLastAck,
    kFinWait1,
    kFinWait2,
    kClosing,
    kTimeWait,
    kClosed
  };

  // Made from the peer's SYN; answers it with a SYN-ACK at once.
  TcpConnection(TcpEndpoints endpoints, const TcpSegment& syn, const TcpSettings& settings,
                uint32_t initial_sequence, Emit emit, Clock::time_point now);
  // Opens a connection to `endpoints.remote` (the stack plays the client): sends a SYN at once
  // and is established by the peer's SYN-ACK; a reset ends it with "connection refused".
  TcpConnection(TcpEndpoints endpoints, const TcpSettings& settings, uint32_t initial_sequence,
                Emit emit, Clock::time_point now);

  void OnSegment(const TcpSegment& segment, Clock::time_point now);
  // Runs the retransmission, window-probe, keep-alive, pacing and TIME-WAIT timers that are due.
  void OnTimer(Clock::time_point now);
  // When `OnTimer` wants to run next.
  std::optional<Clock::time_point> NextDeadline() const;
  // Sends the acknowledgement that received data left pending (the stack calls it once per
  // batch of received packets, so one ACK covers the batch).
  void FlushAck();

  // Copies the received bytes still held in the batch's packets into the receive buffer; the
  // stack calls it before its batch ends (Stack::Write returns).
  void EndBatch();

  // --- the consumer's side ---
  size_t Readable() const { return receive_buffer_.size() + held_bytes_; }
  // Copies up to out.size() received bytes; may open the window.
  size_t Read(std::span<uint8_t> out);
  // The received bytes in place, for a consumer that hands them on without a copy: the receive
  // buffer's, in at most two spans, then during a batch `HeldSpans`; `Consume` then takes
  // them. Valid until the next segment is received or the batch ends.
  std::array<std::span<const uint8_t>, 2> ReadableSpans() const { return receive_buffer_.Spans(); }
  std::span<const std::span<const uint8_t>> HeldSpans() const {
    return std::span(held_).subspan(held_first_);
  }
  // Takes n <= Readable() received bytes, as Read does; may open the window.
  void Consume(size_t n);
  // The peer sent FIN and every byte before it was read.
  bool ReadEnded() const { return peer_finished_ && Readable() == 0; }
  size_t WriteRoom() const;
  // Writes are still allowed (no FIN queued, the connection is open).
  bool CanWrite() const {
    return !fin_queued_ && (state_ == State::kEstablished || state_ == State::kCloseWait);
  }
  // Queues up to WriteRoom() bytes and sends what the windows allow.
  size_t Write(std::span<const uint8_t> data, Clock::time_point now);
  // No more writes: FIN follows the queued bytes.
  void Shutdown(Clock::time_point now);
  // The consumer is gone: graceful close when everything was read, else reset.
  void Close(Clock::time_point now);
  // Sends RST and ends the connection.
  void Abort();

  State state() const { return state_; }
  bool Established() const {
    return state_ != State::kSynSent && state_ != State::kSynReceived && state_ != State::kClosed;
  }
  bool Finished() const { return state_ == State::kClosed; }
  // Why the connection ended abnormally ("connection reset by peer", ...), or empty.
  const std::string& failure() const { return failure_; }
  const TcpEndpoints& endpoints() const { return ends_; }
  uint32_t CongestionWindow() const { return cc_->Window(); }
  uint32_t PeerWindow() const { return send_window_; }
  // Payload bytes sent more than once.
  uint64_t RetransmittedBytes() const { return retransmitted_bytes_; }

 private:
  void SendSynAck();
  void SendSyn();
  void OnSynSent(const TcpSegment& s, Clock::time_point now);
  void SendAck();
  void Send(uint8_t flags, uint32_t seq, std::span<const uint8_t> payload);
  void SendData(uint32_t seq, size_t length, uint8_t flags, Clock::time_point now);
  // The largest payload one sent packet may carry.
  size_t MaxPacketPayload() const;
  void Output(Clock::time_point now);
  // Sends the next bytes from send_next_ (or the FIN after them) that `room` bytes of window
  // allow; false when nothing more goes now.
  bool SendNext(size_t room, Clock::time_point now);
  // Fast recovery with SACK: lost holes first, then new bytes, then the other holes, while the
  // bytes in the network leave a segment's room in the congestion window.
  void SendInSackRecovery(Clock::time_point now);
  void EnterRecovery(Clock::time_point now);
  // Sends [seq, end) again (data, and the FIN when it lies inside); answers the sequence space
  // sent.
  uint32_t Retransmit(uint32_t seq, uint32_t end, Clock::time_point now);
  void OnAck(const TcpSegment& s, Clock::time_point now);
  void OnData(const TcpSegment& s, Clock::time_point now);
  void OnFin(Clock::time_point now);
  // Adds in-order bytes after those received before: held in place when `lasts` (the payload
  // lasts the batch), else copied into the receive buffer.
  void AppendReceived(std::span<const uint8_t> bytes, bool lasts);
  void EnterTimeWait(Clock::time_point now);
  size_t Unsent() const;
  void RetransmitFirst(Clock::time_point now);
  void ArmRetransmit(Clock::time_point now);
  // The controller paces and the next segment may not leave yet: the timer sends it later.
  bool Paced(Clock::time_point now);
  void Terminate(std::string failure);
  void OnKeepAliveTimer(Clock::time_point now);
  uint16_t AdvertisedWindow() const;
  size_t ReceiveRoom() const;
  uint32_t InFlight() const { return send_next_ - send_unacked_; }
  std::vector<SackBlock> SackBlocks() const;

  TcpEndpoints ends_;
  TcpSettings settings_;
  Emit emit_;
  State state_ = State::kSynReceived;
  std::string failure_;

  // Receive side.
  uint32_t receive_next_ = 0;
  uint8_t receive_scale_ = 0;  // our window shift, 0 when the peer does not scale
  bool sack_permitted_ = false;
  ByteRing receive_buffer_;
  size_t receive_limit_ = 0;  // the buffer's size now (see TcpSettings::receive_buffer)
  // In-order bytes after receive_buffer_'s, still in the batch's packets (see EndBatch); those
  // before held_first_ were consumed.
  std::vector<std::span<const uint8_t>> held_;
  size_t held_first_ = 0;
  size_t held_bytes_ = 0;
  // Segments received beyond a hole, by sequence number, and the ranges they cover.
  std::map<uint32_t, std::vector<uint8_t>, SeqOrder> out_of_order_;
  OutOfOrderRanges out_of_order_ranges_;
  size_t out_of_order_bytes_ = 0;  // held in out_of_order_, overlaps counted each time
  bool peer_finished_ = false;
  bool ack_pending_ = false;
  bool reading_closed_ = false;
  uint32_t last_advertised_ = 0;  // bytes

  // Send side.
  uint32_t initial_sequence_ = 0;
  uint32_t send_unacked_ = 0;
  uint32_t send_next_ = 0;
  uint32_t send_max_ = 0;  // highest sequence number sent; send_next_ rewinds on a timeout
  uint32_t send_window_ = 0;
  uint32_t window_update_seq_ = 0;
  uint32_t window_update_ack_ = 0;
  uint8_t send_scale_ = 0;
  uint16_t send_mss_ = 536;
  ByteRing send_buffer_;          // unacknowledged and unsent bytes
  uint32_t send_buffer_seq_ = 0;  // sequence number of send_buffer_.front()
  bool fin_queued_ = false;
  bool fin_sent_ = false;
  bool fin_ever_sent_ = false;
  uint32_t fin_seq_ = 0;
  std::unique_ptr<TcpCongestion> cc_;
  RttEstimator rtt_;
  std::optional<Clock::time_point> retransmit_at_;
  std::optional<Clock::time_point> time_wait_until_;
  std::optional<Clock::time_point> pace_at_;  // when a segment held back by pacing may go
  // Keep-alive: the timer runs at `keep_alive_at_` and moves on from `last_heard_` when the peer
  // was heard meanwhile, so a segment received does not re-arm it.
  std::optional<Clock::time_point> keep_alive_at_;
  Clock::time_point last_heard_;
  int probes_unanswered_ = 0;
  int retries_ = 0;
  int duplicate_acks_ = 0;
  bool in_recovery_ = false;
  bool sack_recovery_ = false;  // the recovery under way is driven by the peer's SACK blocks
  uint32_t recover_ = 0;
  // After a timeout, no fast recovery until this is acknowledged: the duplicates that the
  // resent bytes cause say nothing new (RFC 6582 3.2, RFC 6675 5.1).
  std::optional<uint32_t> no_recovery_before_;
  SackScoreboard scoreboard_;
  uint32_t high_retransmitted_ = 0;  // end of the highest hole sent again in this recovery
  uint64_t retransmitted_bytes_ = 0;
  // The segment being timed for an RTT sample (Karn: never a retransmitted one).
  std::optional<std::pair<uint32_t, Clock::time_point>> timed_;
};

}  // namespace tarsel::netstack
