/*
 * Sizes read buffers so that headers and trailers fit around the data.
 */
#include "common/net/conn/read_waiter.h"

namespace tarsel::common::net::conn {

namespace {
constexpr size_t kDefaultRoom = 32768;
}

size_t ReadWaitOptions::DataRoom() const {
  if (mtu > 0) return mtu;
  const size_t headrooms = front_headroom + rear_headroom;
  // Headrooms of 24 and 16 leave 32728, for 32768 in all; headrooms of 32768 or more enlarge the
  // buffer instead.
  return headrooms < kDefaultRoom ? kDefaultRoom - headrooms : kDefaultRoom;
}

buf::Buffer ReadWaitOptions::NewBuffer() const {
  const size_t room = DataRoom();
  buf::Buffer b = buf::NewSize(front_headroom + room + rear_headroom);
  b.Resize(front_headroom, 0);
  b.Reserve(rear_headroom);
  return b;
}

}  // namespace tarsel::common::net::conn
