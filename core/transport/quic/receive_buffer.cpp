/*
 * Reassembles a byte stream from pieces that come in any order. Insert cuts new data down to the
 * bytes not held yet and stores them by offset, so stored pieces never overlap and the first copy
 * of a byte wins. Read and Readable then walk from read_offset_ until the first gap.
 */
#include "transport/quic/receive_buffer.h"

#include <algorithm>
#include <cstring>

namespace tarsel::transport::quic {

const Error ErrFinalSize = Error::New("QUIC final size error");

Error ReceiveBuffer::Insert(uint64_t offset, std::span<const uint8_t> data, bool fin) {
  const uint64_t end = offset + data.size();
  if (final_size_ && (end > *final_size_ || (fin && end != *final_size_))) return ErrFinalSize;
  if (fin) {
    // Both checks come before any member changes, so a rejected piece leaves the buffer as it was.
    if (end < highest_) return ErrFinalSize;
    final_size_ = end;
  }
  highest_ = std::max(highest_, end);
  // Drop what was read already, then fill only the gaps between stored pieces.
  uint64_t at = std::max(offset, read_offset_);
  // With [0, 5) and [8, 10) held, inserting [3, 12) moves at from 3 to 5, stores [5, 8), skips to
  // 10 and stores [10, 12).
  while (at < end) {
    auto next = pieces_.lower_bound(at);
    if (next != pieces_.begin()) {
      auto prev = std::prev(next);
      const uint64_t prev_end = prev->first + prev->second.size();
      if (prev_end > at) {
        at = prev_end;
        continue;
      }
    }
    uint64_t stop = end;
    if (next != pieces_.end()) {
      if (next->first == at) {
        at = next->first + next->second.size();
        continue;
      }
      stop = std::min(stop, next->first);
    }
    const auto* from = data.data() + (at - offset);
    pieces_.emplace(at, std::vector<uint8_t>(from, from + (stop - at)));
    at = stop;
  }
  return {};
}

size_t ReceiveBuffer::Read(std::span<uint8_t> out) {
  size_t n = 0;
  while (n < out.size() && !pieces_.empty() && pieces_.begin()->first == read_offset_) {
    auto node = pieces_.begin();
    auto& piece = node->second;
    const size_t take = std::min(out.size() - n, piece.size());
    std::memcpy(out.data() + n, piece.data(), take);
    n += take;
    read_offset_ += take;
    if (take == piece.size()) {
      pieces_.erase(node);
    } else {
      // Map keys cannot change, so the unread tail is stored anew under the advanced offset. It is
      // copied before the erase because piece refers into the node.
      std::vector<uint8_t> rest(piece.begin() + static_cast<ptrdiff_t>(take), piece.end());
      pieces_.erase(node);
      pieces_.emplace(read_offset_, std::move(rest));
    }
  }
  return n;
}

size_t ReceiveBuffer::Readable() const {
  size_t n = 0;
  uint64_t at = read_offset_;
  for (const auto& [offset, piece] : pieces_) {
    if (offset != at) break;
    n += piece.size();
    at += piece.size();
  }
  return n;
}

}  // namespace tarsel::transport::quic
