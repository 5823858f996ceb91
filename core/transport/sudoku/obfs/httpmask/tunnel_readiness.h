#pragma once
// When an HTTP tunnel carries traffic: once its first download answer (200) and its first
// upload have both come through. A multiplexed session started before that would put every
// stream it opens behind a tunnel that may still be failing; its starter waits for this first.
#include "common/cancel/context.h"
#include "common/errors/errors.h"
#include "common/net/conn/conn.h"

namespace tarsel::transport::sudoku::obfs::httpmask {

namespace conn = common::net::conn;

class TunnelReadiness {
 public:
  TunnelReadiness();
  // Each side is raised once; later calls change nothing.
  void MarkPullReady();
  void MarkPushReady();
  // Empty once both sides are ready. Otherwise the error of `ctx` when it ends first (none:
  // it never does), or the error `closed` ended with when the tunnel closes first.
  conn::Task<Error> Wait(common::cancel::ContextPtr ctx, common::cancel::ContextPtr closed) const;

 private:
  common::cancel::ContextPtr pull_, push_;
};

// A connection that can wait for its tunnel to become ready.
class TunnelReadyConn {
 public:
  virtual ~TunnelReadyConn() = default;
  virtual conn::Task<Error> WaitHTTPMaskReady(common::cancel::ContextPtr ctx) = 0;
};

// Waits for the tunnel under `c` (the layer itself or one below it) to be ready; empty at once
// when no layer is an HTTP tunnel.
conn::Task<Error> WaitTunnelReady(common::cancel::ContextPtr ctx, conn::Conn& c);

}  // namespace tarsel::transport::sudoku::obfs::httpmask
