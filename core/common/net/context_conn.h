#pragma once
// Tying connections to a cancellation context: a handshake guarded by a context, and a relay
// that also ends when a context ends.
#include <memory>

#include "common/cancel/context.h"
#include "common/net/conn/conn.h"

namespace tarsel::common::net {

// Guards a handshake on `c`: when `ctx` ends first, `c` is closed (on its executor) so the
// waiting reads and writes return at once. Call Done on every way out of the handshake.
class ContextGuard {
 public:
  ContextGuard(common::cancel::ContextPtr ctx, conn::ConnPtr c);
  // Unregisters the close. When it had already started, waits for it and replaces *err (when
  // given) by the context's error, even if the handshake itself succeeded.
  conn::Task<void> Done(Error* err);

  // Whether the close ran, and who waits for it.
  struct State;

 private:
  common::cancel::ContextPtr ctx_;
  std::shared_ptr<State> state_;
  std::function<bool()> stop_;
};

ContextGuard SetupContextForConn(common::cancel::ContextPtr ctx, conn::ConnPtr c);

// Relay that also ends when `ctx` ends (both connections are closed then); returns the
// context's error in that case.
conn::Task<Error> RelayContext(common::cancel::ContextPtr ctx, conn::ConnPtr left,
                               conn::ConnPtr right);

}  // namespace tarsel::common::net
