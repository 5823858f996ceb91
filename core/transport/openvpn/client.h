#pragma once
// The OpenVPN client of one tunnel: the start sequence (hard reset, TLS over the control
// channel, key method 2, push reply), the server's renegotiations for the life of the tunnel,
// and the data path that the owner feeds with IP packets. It makes no network device; the
// owner runs a user-space IP stack on the pushed addresses.
//
// Everything runs on the executor of the packet I/O: the owner calls in from there.
#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <span>
#include <string>
#include <vector>

#include "common/errors/result.h"
#include "common/net/conn/waiters.h"
#include "context/cancel/context.h"
#include "transport/openvpn/client_config.h"
#include "transport/openvpn/control_channel.h"
#include "transport/openvpn/data_channel.h"
#include "transport/openvpn/key_method2.h"
#include "transport/openvpn/packet_io.h"
#include "transport/openvpn/packet_mux.h"
#include "transport/openvpn/push_read_window.h"
#include "transport/openvpn/push_reply.h"

namespace tarsel::component::tls {
class Conn;
}
namespace tarsel::component::ca {
struct TLSConfig;
}

namespace tarsel::transport::openvpn {

// The 16-byte OpenVPN keep-alive payload.
std::span<const uint8_t> PingPayload();
bool IsPingPacket(std::span<const uint8_t> plaintext);

// Waits `d` on a steady timer of the caller's executor.
conn::Task<void> SleepOnSteadyClock(std::chrono::nanoseconds d);

// The time-outs of the start sequence and of renegotiations; tests shorten them.
struct ClientTimers {
  std::chrono::nanoseconds retransmit{std::chrono::seconds(1)};
  std::chrono::nanoseconds rekey{std::chrono::seconds(30)};
  // After a renegotiation, sending moves to the new key at the latest this long after the
  // server's soft reset, even without a packet from the server on it.
  std::chrono::nanoseconds send_key_switch{std::chrono::seconds(60)};
  std::chrono::nanoseconds push_slice{std::chrono::milliseconds(300)};
};

class Client : public std::enable_shared_from_this<Client> {
 public:
  using Now = std::function<conn::Clock::time_point()>;
  using Sleep = std::function<conn::Task<void>(std::chrono::nanoseconds)>;

  // The configuration must be prepared and outlive the client; the client owns `io`.
  static Result<std::shared_ptr<Client>> New(const ClientConfig* config,
                                             std::shared_ptr<PacketIO> io);
  ~Client();

  // Runs the start sequence; on success the control watcher answers renegotiations from now
  // on. Called once; on an error the owner closes the client.
  conn::Task<Result<PushReply>> Handshake(ContextPtr ctx);

  conn::Task<Error> WriteIPPacket(ContextPtr ctx, std::span<const uint8_t> packet);
  conn::Task<Error> WritePing(ContextPtr ctx);
  // framed: an IP packet (LZO framing applies); false for the keep-alive payload.
  conn::Task<Error> writeDataPacket(ContextPtr ctx, std::span<const uint8_t> payload, bool framed);
  // A burst of packets in order, sealed under one key and handed to the transport together;
  // on an error those before the failing one have gone.
  conn::Task<Error> writeDataPackets(ContextPtr ctx,
                                     std::span<const std::span<const uint8_t>> payloads,
                                     bool framed);
  // The next IP packet from the server; keep-alive pings are consumed here.
  conn::Task<Result<std::vector<uint8_t>>> ReadIPPacket(ContextPtr ctx);

  // A packet from the server waits, so the next ReadIPPacket may answer without suspending.
  bool HasQueuedData() const { return mux_->HasQueuedData(); }
  // Monotonic nanoseconds of the last data packet sent and received.
  int64_t lastSendNano() const { return last_send_.load(std::memory_order_relaxed); }
  int64_t lastReceiveNano() const { return last_receive_.load(std::memory_order_relaxed); }
  std::chrono::nanoseconds SinceSend() const;
  std::chrono::nanoseconds SinceReceive() const;
  // The same clock as the stamps.
  int64_t monoNanos() const;

  Error LastRekeyError() const;
  std::string NegotiatedCipher() const { return negotiated_cipher_; }
  // Key ids of the channels accepted for decryption, for tests and logs.
  std::vector<uint8_t> AcceptedKeyIDs() const;
  conn::Executor get_executor() { return mux_->get_executor(); }
  // Ends the client and its transport; repeated calls change nothing. The owner must call it:
  // the client's own tasks keep it alive until then.
  Error Close();

  // Tests replace the clock of the data path's key rules and of the control time-outs, the
  // wait between resends of control packets (on the same clock), and the time-outs, before
  // Handshake.
  Now now = [] { return conn::Clock::now(); };
  Sleep sleep = SleepOnSteadyClock;
  ClientTimers timers;

 private:
  // Installs channels and decrypts as the key exchange and the reader do, for the tests of
  // the key rules on a fake clock.
  friend struct ClientDataPathForTest;
  Client(const ClientConfig* config, std::shared_ptr<PacketMux> mux,
         std::unique_ptr<ControlChannel> control);

  // The start sequence and renegotiations.
  conn::Task<Error> waitServerReset(ContextPtr ctx);
  conn::Task<Error> startTLSEpoch(ContextPtr ctx);
  Result<std::shared_ptr<component::ca::TLSConfig>> tlsConfig() const;
  conn::Task<Result<PushReply>> doKeyExchange(ContextPtr ctx);
  conn::Task<Result<KeyMethod2Record>> readServerKeyMethod(ContextPtr ctx);
  conn::Task<Result<PushReply>> readPushReply(ContextPtr ctx);
  conn::Task<Error> consumeRekeyPush(ContextPtr ctx);
  conn::Task<Error> renegotiate(ControlPacket soft_reset);
  conn::Task<void> watchControl();
  conn::Task<void> flushAcks();
  // Starts the once-a-second resend of unacknowledged control packets ("udp" only); a
  // failure ends `scope` with its cause after `what`. Counts resends in `resent` if given.
  // The result stops it.
  std::function<void()> retransmitControl(ContextPtr scope,
                                          const char* what = "retransmit openvpn control packet",
                                          std::shared_ptr<int> resent = nullptr);
  void consumeQueuedControl();
  Error controlOperationError(const ContextPtr& ctx) const;
  void failControl(const Error& err);
  void applyAuthPendingTimeout(PushReply* reply);
  std::optional<conn::Clock::time_point> authPendingDeadline() const;
  conn::Clock::time_point rekeyWaitDeadline(conn::Clock::time_point t) const;
  PushReadWindow pushReadWindow() const;
  void captureAuthToken(const PushReply& reply);
  // Reads more TLS plaintext into `buf` (at most 4096 bytes at a time, 1 MiB in all).
  conn::Task<Error> readTLS(std::vector<uint8_t>& buf);

  // The data path.
  void installDataChannel(std::shared_ptr<DataChannel> channel);
  bool switchDueLocked(const DataChannel* candidate, conn::Clock::time_point t) const;
  bool stalledLocked(conn::Clock::time_point t) const;
  Result<std::vector<uint8_t>> decryptDataPacket(std::span<uint8_t> packet);
  void markSend();
  void markReceive();

  const ClientConfig* config_;
  std::shared_ptr<PacketMux> mux_;
  std::unique_ptr<ControlChannel> control_;
  std::shared_ptr<ControlConn> control_conn_;
  std::shared_ptr<component::tls::Conn> tls_;
  conn::Clock::time_point control_established_at_{};
  std::optional<PushReply> push_;
  std::optional<PushReply> push_pending_;
  bool push_continuation_pending_ = false;
  std::string auth_user_, auth_pass_;
  std::vector<uint8_t> leftover_tls_;
  std::string negotiated_cipher_;

  // Guards the data channels and the key rules; encryption and decryption hold the shared
  // side, installation and the sending-key switch the exclusive side.
  mutable std::shared_mutex data_lock_;
  std::shared_ptr<DataChannel> data_, outbound_key_, retiring_;
  std::map<uint8_t, std::shared_ptr<DataChannel>> data_by_key_;
  conn::Clock::time_point outbound_start_{}, retiring_expiry_{};
  conn::Clock::time_point pending_retiring_expiry_{}, pending_outbound_start_{};
  conn::Clock::time_point deferred_until_{}, pending_deferred_until_{};
  uint8_t pending_deferred_key_id_ = 0;
  bool pending_deferred_set_ = false;
  conn::Waiters data_changed_;

  ContextPtr run_ctx_;
  context::cancel::CancelFunc cancel_;
  conn::AsyncMutex write_sem_;
  // The first fatal control error; read by the owner's tasks on other threads.
  mutable std::mutex fatal_mu_;
  Error fatal_;
  bool has_fatal_ = false;
  bool closed_ = false;
  std::atomic<int64_t> last_send_{0}, last_receive_{0};
  // The LZO framing of the packets being sent.
  std::vector<std::vector<uint8_t>> framed_;
  std::vector<std::span<const uint8_t>> framed_views_;
};

}  // namespace tarsel::transport::openvpn
