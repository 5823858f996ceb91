#pragma once
// What one HTTP/2 connection announces and how it watches its peer.
#include <chrono>
#include <cstdint>

namespace tarsel::component::http2 {

struct Settings {
  // Receive windows. The protocol's default of 64 KiB caps a stream at 64 KiB per round trip;
  // these let one stream fill a fast link while a reader that stops still bounds the memory
  // held for it.
  uint32_t stream_window = 8u << 20;
  uint32_t connection_window = 32u << 20;
  // The largest frame the peer may send us.
  uint32_t max_frame_size = 1u << 20;
  uint32_t max_concurrent_streams = 1000;
  // A ping after this long without a frame from the peer; zero sends none.
  std::chrono::milliseconds ping_interval{0};
  // A ping not answered within this closes the connection.
  std::chrono::milliseconds ping_timeout{15000};
};

}  // namespace tarsel::component::http2
