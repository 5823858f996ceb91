#pragma once
// The auto-close wrapper: closes an adapter once nothing uses it any more, that is when the
// configuration has dropped it and the last connection made through it has closed.
// Connections that can hold a reference (RefHolder) keep the wrapper, and with it the adapter,
// alive.
#include <memory>
#include <mutex>

#include "adapter/forwarding_adapter.h"
#include "adapter/outbound/proxy_adapter.h"

namespace tarsel::adapter::outbound {

class autoCloseProxyAdapter final : public ForwardingAdapter<ProxyAdapter, ProxyAdapter>,
                                    public std::enable_shared_from_this<autoCloseProxyAdapter> {
 public:
  explicit autoCloseProxyAdapter(std::shared_ptr<ProxyAdapter> adapter)
      : ForwardingAdapter(std::move(adapter)) {}
  // The automatic close: the last holder let go.
  ~autoCloseProxyAdapter() override;

  // Logs "Closing outdated proxy [name]" and closes the adapter, once; every call returns the
  // adapter's close error.
  Error Close() override;
  Task<Result<constant::ConnPtr>> DialContext(context::ContextPtr ctx,
                                              constant::MetadataPtr metadata) override;
  Task<Result<constant::PacketConnPtr>> ListenPacketContext(
      context::ContextPtr ctx, constant::MetadataPtr metadata) override;
  std::string MarshalJSON() const override { return adapter_->MarshalJSON(); }
  std::vector<component::dialer::Option> DialOptions() const override {
    return adapter_->DialOptions();
  }
  Task<Error> ResolveUDP(context::ContextPtr ctx, constant::MetadataPtr metadata) override {
    return adapter_->ResolveUDP(std::move(ctx), std::move(metadata));
  }

  const std::shared_ptr<ProxyAdapter>& Adapter() const { return adapter_; }

 private:
  std::once_flag closeOnce_;
  Error closeErr_;
};

std::shared_ptr<autoCloseProxyAdapter> NewAutoCloseProxyAdapter(
    std::shared_ptr<ProxyAdapter> adapter);

}  // namespace tarsel::adapter::outbound
