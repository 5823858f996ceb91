#pragma once
// How long the client waits for the rest of a push reply during a renegotiation. Text the
// server sent with its soft reset is read in short slices; a reply the server marked as
// continued is awaited until the rekey wait ends, and that end is fixed when the wait starts so
// that a server trickling nothing cannot stretch it.
#include <algorithm>
#include <chrono>

#include "common/net/conn/waiters.h"

namespace tarsel::transport::openvpn {

struct PushReadWindow {
  conn::Clock::time_point hard;  // the end of the rekey wait
  std::chrono::nanoseconds slice;

  conn::Clock::time_point NextReadDeadline(conn::Clock::time_point now, bool continued) const {
    const auto slice_end = now + std::chrono::duration_cast<conn::Clock::duration>(slice);
    return continued ? std::min(slice_end, hard) : slice_end;
  }
  // After a read that timed out or returned: whether to stop waiting.
  bool Done(conn::Clock::time_point now, bool got_bytes, bool continued) const {
    return !got_bytes && (!continued || now >= hard);
  }
};

}  // namespace tarsel::transport::openvpn
