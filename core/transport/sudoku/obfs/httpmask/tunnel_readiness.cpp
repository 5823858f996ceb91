#include "transport/sudoku/obfs/httpmask/tunnel_readiness.h"

#include "common/cancel/wait.h"

namespace tarsel::transport::sudoku::obfs::httpmask {

namespace cancel = common::cancel;

namespace {

// A one-shot signal: a context that nothing but its raising ends.
cancel::ContextPtr NewSignal() {
  return std::make_shared<cancel::Context>(true, conn::kNoDeadline);
}

}  // namespace

TunnelReadiness::TunnelReadiness() : pull_(NewSignal()), push_(NewSignal()) {}

void TunnelReadiness::MarkPullReady() {
  pull_->End(cancel::kCanceled);
}

void TunnelReadiness::MarkPushReady() {
  push_->End(cancel::kCanceled);
}

conn::Task<Error> TunnelReadiness::Wait(cancel::ContextPtr ctx, cancel::ContextPtr closed) const {
  if (!ctx) ctx = cancel::Context::Background();
  const cancel::ContextPtr sides[] = {pull_, push_};
  for (const cancel::ContextPtr& side : sides) {
    for (;;) {
      if (side->Err()) break;
      if (Error err = ctx->Err()) co_return err;
      if (Error err = closed->Err()) co_return err;
      std::vector<cancel::ContextPtr> reasons{ctx, closed, side};
      co_await cancel::WaitAnyEnded(std::move(reasons));
    }
  }
  co_return Error{};
}

conn::Task<Error> WaitTunnelReady(cancel::ContextPtr ctx, conn::Conn& c) {
  for (conn::Conn* layer = &c; layer; layer = layer->Upstream()) {
    if (auto* tunnel = dynamic_cast<TunnelReadyConn*>(layer)) {
      co_return co_await tunnel->WaitHTTPMaskReady(std::move(ctx));
    }
  }
  co_return Error{};
}

}  // namespace tarsel::transport::sudoku::obfs::httpmask
