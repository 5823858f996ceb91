#pragma once
// The reliable control channel: message ids, acknowledgements, retransmission and reordering
// under TLS, bound to the two session ids and the current key id, with the replay window that
// tls-auth and tls-crypt need. ControlConn presents the P_CONTROL_V1 payloads as a stream for
// the TLS client.
//
// Everything runs on the executor of the I/O below; contexts may end elsewhere and only post
// work here.
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "common/net/conn/conn.h"
#include "common/net/conn/waiters.h"
#include "transport/openvpn/control_packet.h"
#include "transport/openvpn/control_protection.h"
#include "transport/openvpn/packet_mux.h"

namespace tarsel::transport::openvpn {

inline constexpr size_t kMaxPiggyAcks = 4;
inline constexpr size_t kLRUAcks = 8;
inline constexpr size_t kReorderWindow = 12;
inline constexpr size_t kMaxControlPayload = 1100;
inline constexpr size_t kReplaySlots = 64;
inline constexpr std::chrono::seconds kReplayExpiry{15};

// Shared error value of waitForSoftReset: a TLS payload was parked for the caller.
const Error& ErrParkedTLSControlPayload();

// Replay window of protected control packets: per time stamp, 64 packet ids with the local
// time each was received (0 not seen, 1 expired).
struct replayState {
  uint32_t time = 0;
  uint32_t highID = 0;
  int64_t slots[kReplaySlots]{};
  bool seen = false;
  void reap(int64_t now_ns);
};

class ControlChannel {
 public:
  using WallClock = std::function<std::chrono::system_clock::time_point()>;

  // crypt may be null (no protection); a TLSCryptV2 adds its wrapped key to the first reset.
  static Result<std::unique_ptr<ControlChannel>> New(std::shared_ptr<ControlIO> io,
                                                     std::shared_ptr<const ControlCryptor> crypt);
  ~ControlChannel();

  conn::Task<Error> SendReset(ContextPtr ctx);
  conn::Task<Error> SendSoftReset(ContextPtr ctx);
  conn::Task<Result<uint32_t>> Send(ContextPtr ctx, Opcode op, std::span<const uint8_t> payload);
  conn::Task<Error> SendAck(ContextPtr ctx);
  conn::Task<Error> RetransmitPending(ContextPtr ctx);
  conn::Task<Result<ControlPacket>> Read(ContextPtr ctx);
  conn::Task<Result<ControlPacket>> waitForSoftReset(ContextPtr ctx);
  std::vector<ControlPacket> ReadAll();

  void QueueAck(uint32_t id);
  void signalAck();
  // Returns when ACKs may be waiting (repeated signals merge).
  conn::Task<void> WaitAckSignal();
  void MarkReceived(uint32_t id);
  size_t PendingACKs() const { return ack_pending_.size(); }
  uint8_t KeyID() const { return key_id_; }
  void AdoptKeyID(uint8_t key);
  const SessionID& LocalSessionID() const { return local_; }
  SessionID RemoteSessionID() const { return remote_; }

  Error SetDeadline(conn::Deadline t);
  Error SetReadDeadline(conn::Deadline t);
  Error SetWriteDeadline(conn::Deadline t);
  void interruptWrite();

  ControlIO& io() { return *io_; }
  // Tests replace the clocks.
  WallClock clock, replayClock;

  Error checkReplayLocked(uint32_t packet_id, uint32_t time);

 private:
  ControlChannel(std::shared_ptr<ControlIO> io, std::shared_ptr<const ControlCryptor> crypt,
                 SessionID local);
  std::vector<uint32_t> takeAcksLocked(size_t max);
  conn::Task<Error> writeControlPacket(ContextPtr ctx, const ControlPacket& packet,
                                       bool allow_active_stop);
  conn::Task<Error> writeHoldingGate(ContextPtr ctx, const ControlPacket& packet,
                                     bool allow_active_stop);
  void scheduleWriteDeadlineLocked();
  conn::Task<Result<std::vector<uint8_t>>> readRawControlPacket(ContextPtr ctx);
  conn::Task<Result<ControlPacket>> read(ContextPtr ctx, bool watch);
  // 0 not accepted, 1 soft reset, 2 ordinary.
  int classifyWatchPacketLocked(const ControlPacket& p) const;
  void applyAcks(const ControlPacket& p);
  void queueAckLocked(uint32_t id);
  size_t dedicatedAckMax() const { return crypt_ ? 8 : 4; }

  std::shared_ptr<ControlIO> io_;
  std::shared_ptr<const ControlCryptor> crypt_;
  const TLSCryptV2* crypt_v2_ = nullptr;
  conn::AsyncMutex send_gate_;
  uint8_t key_id_ = 0;
  SessionID local_;
  SessionID remote_{};
  uint32_t send_packet_id_ = 0;
  uint32_t send_packet_time_ = 0;
  uint32_t send_message_ = 0;
  uint32_t recv_message_ = 0;
  std::vector<uint32_t> ack_pending_;
  std::deque<uint32_t> lru_acks_;
  std::map<uint32_t, ControlPacket> pending_;
  std::map<uint32_t, ControlPacket> recv_pending_;
  std::optional<ControlPacket> pending_soft_reset_;
  std::vector<std::vector<uint8_t>> parked_tls_;
  conn::Deadline read_deadline_{}, write_deadline_{};
  ContextPtr write_scope_;
  std::unique_ptr<boost::asio::steady_timer> write_timer_;
  uint64_t write_deadline_generation_ = 0;
  uint64_t write_generation_ = 0;
  uint64_t read_wake_generation_ = 0;
  bool ack_signalled_ = false;
  conn::Waiters ack_wake_;
  replayState rec_replay_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

// The TLS byte stream of the current session as a connection.
class ControlConn final : public conn::Conn {
 public:
  explicit ControlConn(ControlChannel* channel);
  conn::Executor get_executor() override { return channel_->io().get_executor(); }
  conn::Task<conn::IoResult> Read(std::span<uint8_t> p) override;
  conn::Task<conn::IoResult> Write(std::span<const uint8_t> p) override;
  Error Close() override;
  conn::Addr LocalAddr() override { return channel_->io().LocalAddr(); }
  conn::Addr RemoteAddr() override { return channel_->io().RemoteAddr(); }
  Error SetDeadline(conn::Deadline t) override { return channel_->SetDeadline(t); }
  Error SetReadDeadline(conn::Deadline t) override { return channel_->SetReadDeadline(t); }
  Error SetWriteDeadline(conn::Deadline t) override { return channel_->SetWriteDeadline(t); }

  // A fresh scope for the next TLS session.
  void Reset();
  // Hands the TLS session payloads that arrived before it read them.
  void UnsafeFeed(std::span<const uint8_t> bytes);

 private:
  ControlChannel* channel_;
  std::vector<uint8_t> read_buf_;
  bool closed_ = false;
  conn::AsyncMutex write_mu_;
  ContextPtr op_ctx_;
  context::cancel::CancelFunc op_cancel_;
};

}  // namespace tarsel::transport::openvpn
