#pragma once
// The time point a timer waits for until a connection's deadline (none: forever).
#include "common/net/conn/conn.h"

namespace tarsel::transport::mekya {

inline common::net::conn::Deadline WaitUntil(common::net::conn::Deadline deadline) {
  return deadline == common::net::conn::kNoDeadline ? common::net::conn::Deadline::max() : deadline;
}

}  // namespace tarsel::transport::mekya
