#pragma once
// The sending half of a byte stream: bytes written by the application (or the TLS handshake)
// stay until the peer acknowledges them, so that ranges in lost packets can go out again.
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "transport/quic/range_set.h"

namespace tarsel::transport::quic {

class SendBuffer {
 public:
  void Write(std::span<const uint8_t> data);
  // No more writes; the final size is what was written.
  void Finish() { fin_ = true; }
  bool Finished() const { return fin_; }

  struct Chunk {
    uint64_t offset = 0;
    std::span<const uint8_t> data;  // valid until the next call that changes the buffer
    bool fin = false;
  };
  // The next range to send, at most `max_bytes` long: lost ranges first, then new bytes.
  // `limit` is the flow-control limit on the offsets of new bytes. Marks the range as sent.
  std::optional<Chunk> Next(size_t max_bytes, uint64_t limit = UINT64_MAX);
  // Whether Next would return something under `limit`.
  bool HasPending(uint64_t limit = UINT64_MAX) const;

  void OnAcked(uint64_t offset, size_t length, bool fin);
  void OnLost(uint64_t offset, size_t length, bool fin);

  uint64_t Written() const { return base_ + (data_.size() - head_); }
  // The offset up to which new bytes went out.
  uint64_t SentOffset() const { return sent_; }
  // Everything, the final size included, has been acknowledged.
  bool AllAcked() const { return fin_ && fin_acked_ && base_ == Written(); }
  // Bytes held, acknowledged or not, beyond the acknowledged prefix.
  size_t Held() const { return data_.size() - head_; }

 private:
  void DropAckedPrefix();

  // Bytes from base_ on start at data_[head_]; the acknowledged bytes before head_ are dropped
  // only once they are half of data_, so every byte is moved at most about once.
  std::vector<uint8_t> data_;
  size_t head_ = 0;
  uint64_t base_ = 0;
  uint64_t sent_ = 0;
  RangeSet acked_;
  RangeSet lost_;
  bool fin_ = false;
  bool fin_sent_ = false;
  bool fin_acked_ = false;
};

}  // namespace tarsel::transport::quic
