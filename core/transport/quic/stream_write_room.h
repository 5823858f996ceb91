#pragma once
// How far a writer may run ahead of its stream's peer, for every layer that queues bytes on a
// QUIC stream (a plain stream connection, an HTTP/3 body).
//
// A write waits while kUnsentBound of the stream has not gone out yet. Bytes sent and not yet
// acknowledged do not count: under loss one hole near the start holds the whole window behind
// it for two round trips, and counting those bytes kept the writer, not the path, the bound (a
// Hysteria2 upload at 2 % loss sent a third below its pacing rate). It also waits while
// kHeldBound is held in all, sent or not: the memory bound of a stream whose peer grants a
// large window.
#include <algorithm>
#include <cstddef>

namespace tarsel::transport::quic {

struct StreamWriteRoom {
  static constexpr size_t kUnsentBound = 2 << 20;
  static constexpr size_t kHeldBound = 8 * kUnsentBound;

  // Bytes a writer may queue now, with `unsent` of its stream not yet sent once and `held`
  // kept in all (unsent, or sent and not acknowledged).
  static constexpr size_t For(size_t unsent, size_t held) {
    if (unsent >= kUnsentBound || held >= kHeldBound) return 0;
    return std::min(kUnsentBound - unsent, kHeldBound - held);
  }
};

}  // namespace tarsel::transport::quic
