#pragma once
// ReadWaiter: a connection that hands out what it read in a buffer of its own making, laid
// out the way the caller asked (room in front for a header a layer will put there, room at
// the back for a trailer), so the bytes need no further copy on their way out.
#include "common/buf/buffer.h"
#include "common/net/conn/conn.h"

namespace tarsel::common::net::conn {

struct ReadWaitOptions {
  size_t front_headroom = 0;
  size_t rear_headroom = 0;
  size_t mtu = 0;  // 0: no MTU

  // Room for data: the MTU when one is set, otherwise 32768 bytes less both headrooms. Options
  // whose headrooms leave no room get 32768 bytes of room, so a read can always make progress.
  size_t DataRoom() const;
  // An empty pooled buffer with the front headroom free in front and DataRoom() bytes of free
  // room; the rear headroom is reserved behind it (give it back with OverCap after the read).
  buf::Buffer NewBuffer() const;
};

struct BufferRead {
  buf::Buffer buffer;  // owned by the caller; null on an error
  Error err;
};

class ReadWaiter {
 public:
  virtual ~ReadWaiter() = default;
  // Stores the layout for later WaitReadBuffer calls. False: the waiter is ready and reads
  // should go through WaitReadBuffer.
  virtual bool InitializeReadWaiter(const ReadWaitOptions& options) = 0;
  virtual Task<BufferRead> WaitReadBuffer() = 0;
};

}  // namespace tarsel::common::net::conn
