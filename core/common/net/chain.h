#pragma once
// Walking a chain of wrapped connections.
#include <functional>

#include "common/net/conn/conn.h"

namespace tarsel::common::net {

// The first layer from `c` inward that is a T and that `filter` (when given) accepts.
template <class T>
T* FindUpstream(conn::Conn* c, const std::function<bool(T*)>& filter = nullptr) {
  while (c != nullptr) {
    if (auto* match = dynamic_cast<T*>(c); match != nullptr && (!filter || filter(match))) {
      return match;
    }
    c = c->Upstream();
  }
  return nullptr;
}

// True when the first layer that knows says the connection still has to finish its handshake
// on its first write.
bool NeedHandshake(conn::Conn* c);

// `c` under a deadline wrapper, unless it is (or reads through to) a pipe end or a deadline
// wrapper already.
conn::ConnPtr NewDeadlineConn(conn::ConnPtr c);

}  // namespace tarsel::common::net
