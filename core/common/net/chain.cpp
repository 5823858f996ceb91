#include "common/net/chain.h"

#include "common/net/deadline/conn.h"
#include "common/net/deadline/pipe.h"

namespace tarsel::common::net {

bool NeedHandshake(conn::Conn* c) {
  for (; c != nullptr; c = c->Upstream()) {
    if (auto answer = c->NeedHandshake()) return *answer;
  }
  return false;
}

conn::ConnPtr NewDeadlineConn(conn::ConnPtr c) {
  conn::Conn* reader = conn::UnwrapReader(c.get());
  if (deadline::IsPipe(c.get()) || deadline::IsPipe(reader)) return c;
  if (deadline::IsConn(c.get()) || deadline::IsConn(reader)) return c;
  return deadline::NewConn(std::move(c));
}

}  // namespace tarsel::common::net
