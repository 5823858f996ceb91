#include "transport/quic/send_buffer.h"

#include <algorithm>

namespace tarsel::transport::quic {

void SendBuffer::Write(std::span<const uint8_t> data) {
  data_.insert(data_.end(), data.begin(), data.end());
}

bool SendBuffer::HasPending(uint64_t limit) const {
  if (!lost_.Empty()) return true;
  if (sent_ < Written() && sent_ < limit) return true;
  return fin_ && !fin_sent_ && sent_ == Written();
}

std::optional<SendBuffer::Chunk> SendBuffer::Next(size_t max_bytes, uint64_t limit) {
  if (auto range = lost_.First()) {
    if (max_bytes == 0) return std::nullopt;
    const uint64_t first = range->first;
    const uint64_t last = std::min<uint64_t>(range->second, first + max_bytes - 1);
    lost_.Remove(first, last);
    Chunk c{first, std::span(data_).subspan(head_ + (first - base_), last - first + 1), false};
    // A lost final size is resent with the last byte of data.
    if (fin_ && fin_sent_ && !fin_acked_ && last + 1 == Written()) c.fin = true;
    if (c.fin) fin_sent_ = true;
    return c;
  }
  const uint64_t end = std::min<uint64_t>({Written(), limit, sent_ + max_bytes});
  if (end > sent_ || (fin_ && !fin_sent_ && sent_ == Written())) {
    Chunk c{sent_, std::span(data_).subspan(head_ + (sent_ - base_), end - sent_), false};
    sent_ = end;
    if (fin_ && sent_ == Written()) {
      c.fin = true;
      fin_sent_ = true;
    }
    return c;
  }
  return std::nullopt;
}

void SendBuffer::OnAcked(uint64_t offset, size_t length, bool fin) {
  if (fin) fin_acked_ = true;
  if (length == 0) return;
  const uint64_t last = offset + length - 1;
  if (last < base_) return;
  acked_.Add(std::max(offset, base_), last);
  lost_.Remove(offset, last);
  DropAckedPrefix();
}

void SendBuffer::OnLost(uint64_t offset, size_t length, bool fin) {
  if (length > 0) {
    const uint64_t first = std::max(offset, base_);
    const uint64_t last = offset + length - 1;
    if (first <= last) {
      // Only the parts not acknowledged since go out again.
      lost_.Add(first, last);
      for (const auto& [a, b] : acked_.Ranges()) {
        if (a > last) break;
        lost_.Remove(a, b);
      }
    }
  }
  // The final size goes out again with the last byte, or alone when that byte arrived.
  if (fin && !fin_acked_ && (Written() == 0 || !lost_.Contains(Written() - 1))) fin_sent_ = false;
}

void SendBuffer::DropAckedPrefix() {
  auto first = acked_.First();
  if (!first || first->first != base_) return;
  const uint64_t upto = first->second + 1;
  acked_.Remove(base_, upto - 1);
  head_ += upto - base_;
  base_ = upto;
  if (head_ == data_.size()) {
    data_.clear();
    head_ = 0;
  } else if (head_ >= 64 * 1024 && head_ * 2 >= data_.size()) {
    // Moving the rest costs no more than the bytes dropped since the last move.
    data_.erase(data_.begin(), data_.begin() + static_cast<ptrdiff_t>(head_));
    head_ = 0;
  }
}

}  // namespace tarsel::transport::quic
