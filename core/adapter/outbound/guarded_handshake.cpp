#include "adapter/outbound/guarded_handshake.h"

#include "common/net/context_conn.h"

namespace tarsel::adapter::outbound {

namespace conn = common::net::conn;

constant::Task<Result<conn::ConnPtr>> GuardedHandshake(context::ContextPtr ctx, conn::ConnPtr c,
                                                       HandshakeStep step) {
  if (!ctx || !ctx->CanEnd()) co_return co_await step();
  common::net::ContextGuard guard = common::net::SetupContextForConn(ctx, c);
  Result<conn::ConnPtr> s = co_await step();
  Error err = s ? Error{} : s.error();
  co_await guard.Done(&err);
  if (err) co_return err;
  co_return s;
}

}  // namespace tarsel::adapter::outbound
