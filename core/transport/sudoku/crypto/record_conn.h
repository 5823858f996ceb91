#pragma once
// RecordConn: the encryption layer of a Sudoku connection. The stream is cut into records
// sealed with an AEAD under a key of the record's epoch; the key of an epoch comes from the
// direction's base key, and the sender moves to the next epoch every 32 MiB. The receiver
// refuses records that are replayed, reordered or too far ahead. Method "none" passes bytes
// through unchanged.
//
// Record: length L (2 bytes, 12 + sealed part), epoch (4), sequence number (8), sealed part.
// Epoch and sequence number are both the nonce and the additional data.
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "common/crypto/aead.h"
#include "common/errors/result.h"
#include "common/net/conn/layer_conn.h"

namespace tarsel::transport::sudoku::crypto {

namespace conn = common::net::conn;

inline constexpr size_t kRecordHeader = 12;
inline constexpr size_t kMaxRecordPlaintext = 65535 - kRecordHeader - 16;
inline constexpr int64_t kEpochBytes = int64_t{32} << 20;
// How many epochs a record may be ahead of the last one accepted.
inline constexpr uint32_t kMaxEpochJump = 8;

class RecordConn final : public conn::LayerConn {
 public:
  static Result<std::shared_ptr<RecordConn>> New(conn::ConnPtr inner, std::string method,
                                                 std::span<const uint8_t> send_base,
                                                 std::span<const uint8_t> recv_base);

  conn::Task<conn::IoResult> Read(std::span<uint8_t> p) override;
  conn::Task<conn::IoResult> Write(std::span<const uint8_t> p) override;
  bool ReaderReplaceable() override { return method_ == "none"; }
  bool WriterReplaceable() override { return method_ == "none"; }

  // New base keys (the session keys after the key exchange): counters start afresh, opened
  // bytes not yet read are dropped, and the next record received may have any position.
  Error Rekey(std::span<const uint8_t> send_base, std::span<const uint8_t> recv_base);

  // For tests: where the next record goes out.
  uint32_t send_epoch() const { return send_epoch_; }
  void set_send_position(uint32_t epoch, uint64_t seq) {
    send_epoch_ = epoch;
    send_seq_ = seq;
  }

 private:
  RecordConn(conn::ConnPtr inner, std::string method)
      : LayerConn(std::move(inner)), method_(std::move(method)) {}
  Error ResetTrafficState();
  Result<common::crypto::AeadPtr> NewAeadFor(const std::vector<uint8_t>& base, uint32_t epoch);
  Error ValidateRecvPosition(uint32_t epoch, uint64_t seq) const;
  // Reads from below until `need` bytes from in_off_ on are buffered.
  conn::Task<Error> Fill(size_t need);

  std::string method_;
  std::vector<uint8_t> base_send_;
  std::vector<uint8_t> base_recv_;
  common::crypto::AeadPtr send_aead_;
  uint32_t send_aead_epoch_ = 0;
  common::crypto::AeadPtr recv_aead_;
  uint32_t recv_aead_epoch_ = 0;
  uint32_t send_epoch_ = 0;
  uint64_t send_seq_ = 0;
  int64_t send_bytes_ = 0;
  uint32_t send_epoch_updates_ = 0;
  uint32_t recv_epoch_ = 0;
  uint64_t recv_seq_ = 0;
  bool recv_initialized_ = false;
  // Read from below: records not yet opened from in_off_ to in_end_; the opened plaintext of
  // the current record, not yet read, from plain_off_ to plain_end_ (before in_off_). Room for
  // two whole records, so that a record's tail and the next one arrive in one read.
  std::vector<uint8_t> in_ = std::vector<uint8_t>(2 * (2 + 65535));
  size_t in_off_ = 0;
  size_t in_end_ = 0;
  size_t plain_off_ = 0;
  size_t plain_end_ = 0;
  std::vector<uint8_t> frame_;
};

// The epoch key: HMAC-SHA-256 of the base key over a fixed label, the method and the epoch.
std::vector<uint8_t> DeriveEpochKey(std::span<const uint8_t> base, std::string_view method,
                                    uint32_t epoch);

}  // namespace tarsel::transport::sudoku::crypto
