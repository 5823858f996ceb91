#pragma once
// StreamStepAdapter: the base of the adapters whose dial is their protocol's one step over a
// fresh stream to the server (HTTP CONNECT, SOCKS5, ShadowsocksR): DialContext dials the
// server and runs the adapter's StreamConnContext over the stream.
#include "adapter/outbound/base.h"

namespace tarsel::adapter::outbound {

// `Adapter` is the adapter class itself, which declares StreamConnContext.
template <class Adapter>
class StreamStepAdapter : public Base {
 public:
  using Base::Base;

  Task<Result<constant::ConnPtr>> DialContext(context::ContextPtr ctx,
                                              constant::MetadataPtr metadata) override {
    const StreamStep step = StreamConnStep(static_cast<Adapter*>(this), metadata);
    co_return co_await DialStream(ctx, step);
  }
};

}  // namespace tarsel::adapter::outbound
