#pragma once
// HiddenConn: the byte stream TLSMirror offers to the proxy protocol above it. It writes by
// sealing data into hidden records and inserting them into its own direction of a mirror relay
// (client to server on the client, server to client on the server), and reads by trying to open
// every application-data record of the other direction, keeping those that open. Records that do
// not open belong to the real TLS session and pass on unchanged.
#include <deque>
#include <memory>
#include <optional>
#include <vector>

#include "common/net/conn/conn.h"
#include "common/net/conn/waiters.h"
#include "transport/tlsmirror/config.h"
#include "transport/tlsmirror/keys.h"
#include "transport/tlsmirror/mirror_relay.h"
#include "transport/tlsmirror/record_cipher.h"
#include "transport/tlsmirror/watermark.h"

namespace tarsel::transport::tlsmirror {

inline constexpr size_t kReadQueueSize = 32;
// How long a closed hidden connection keeps its relay for the records it wrote before.
inline constexpr std::chrono::seconds kCloseFlushTimeout{5};

class HiddenConn : public conn::Conn, public std::enable_shared_from_this<HiddenConn> {
 public:
  // Sets the relay's hooks for its own two directions; the relay is started afterwards.
  static std::shared_ptr<HiddenConn> Attach(std::shared_ptr<MirrorRelay> relay,
                                            const PrimaryKey& primary_key, bool is_server,
                                            const Config& config);

  conn::Executor get_executor() override;
  // Never reports the end of the stream: the end shows as the relay's or the connection's
  // cancellation, or as a passed deadline.
  conn::Task<conn::IoResult> Read(std::span<uint8_t> p) override;
  conn::Task<conn::IoResult> Write(std::span<const uint8_t> p) override;
  // Reads and writes fail at once; the relay, and with it the session, ends once the records
  // written before have gone out (kCloseFlushTimeout at most).
  Error Close() override;
  conn::Addr LocalAddr() override;
  conn::Addr RemoteAddr() override;
  Error SetReadDeadline(conn::Deadline t) override;
  Error SetWriteDeadline(conn::Deadline t) override;

  const std::shared_ptr<MirrorRelay>& relay() const { return relay_; }
  // True once closed or once its relay ended.
  bool Ended() const { return static_cast<bool>(Stopped()); }
  // Waits until `until`; the cancellation error when the connection ends first.
  conn::Task<Error> SleepUntil(conn::Deadline until) { return WaitUntil(until, conn::kNoDeadline); }

  HiddenConn(std::shared_ptr<MirrorRelay> relay, const PrimaryKey& primary_key, bool is_server,
             const Config& config);

 private:
  conn::Task<Result<bool>> HandleInboundRecord(Record& record);
  conn::Task<Result<bool>> HandleOutboundRecordTx(Record& record);
  Error EnsureCrypto(std::array<uint8_t, 2> version);
  // The error that ends a wait of this connection, if any.
  Error Stopped() const;
  conn::Task<Error> WaitUntil(conn::Deadline until, conn::Deadline deadline);
  conn::Task<Error> Insert(Record record, conn::Deadline until);
  const conn::ConnPtr& NetworkSide() const;

  std::shared_ptr<MirrorRelay> relay_;
  PrimaryKey primary_key_;
  bool is_server_;
  Config config_;
  bool closed_ = false;
  std::optional<Encryptor> encryptor_;
  std::optional<Decryptor> decryptor_;
  std::array<uint8_t, 2> protocol_version_{};
  bool first_write_ = true;
  std::chrono::nanoseconds first_write_delay_{};
  std::optional<SequenceWatermark> watermark_tx_;
  std::optional<SequenceWatermark> watermark_rx_;
  std::deque<std::vector<uint8_t>> read_queue_;
  std::vector<uint8_t> read_buffer_;
  size_t read_offset_ = 0;
  conn::Deadline read_deadline_ = conn::kNoDeadline;
  conn::Deadline write_deadline_ = conn::kNoDeadline;
  conn::Waiters changed_;
};

}  // namespace tarsel::transport::tlsmirror
