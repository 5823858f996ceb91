#pragma once
// The auto-close wrapper: closes an adapter once nothing uses it any more, that is when the
// configuration has dropped it and the last connection made through it has closed.
// Connections that can hold a reference (RefHolder) keep the wrapper, and with it the adapter,
// alive.
#include <memory>
#include <mutex>

#include "adapter/outbound/proxy_adapter.h"

namespace tarsel::adapter::outbound {

class autoCloseProxyAdapter final : public ProxyAdapter,
                                    public std::enable_shared_from_this<autoCloseProxyAdapter> {
 public:
  explicit autoCloseProxyAdapter(std::shared_ptr<ProxyAdapter> adapter)
      : adapter_(std::move(adapter)) {}
  // The automatic close: the last holder let go.
  ~autoCloseProxyAdapter() override;

  std::string Addr() const override { return adapter_->Addr(); }
  // Logs "Closing outdated proxy [name]" and closes the adapter, once; every call returns the
  // adapter's close error.
  Error Close() override;
  Task<Result<constant::ConnPtr>> DialContext(context::ContextPtr ctx,
                                              constant::MetadataPtr metadata) override;
  bool IsL3Protocol(const constant::Metadata& metadata) const override {
    return adapter_->IsL3Protocol(metadata);
  }
  Task<Result<constant::PacketConnPtr>> ListenPacketContext(
      context::ContextPtr ctx, constant::MetadataPtr metadata) override;
  std::string MarshalJSON() const override { return adapter_->MarshalJSON(); }
  std::string Name() const override { return adapter_->Name(); }
  constant::ProxyInfo ProxyInfo() const override { return adapter_->ProxyInfo(); }
  bool SupportUDP() const override { return adapter_->SupportUDP(); }
  bool SupportUOT() const override { return adapter_->SupportUOT(); }
  constant::AdapterType Type() const override { return adapter_->Type(); }
  std::shared_ptr<constant::Proxy> Unwrap(const constant::Metadata& metadata, bool touch) override {
    return adapter_->Unwrap(metadata, touch);
  }
  std::vector<component::dialer::Option> DialOptions() const override {
    return adapter_->DialOptions();
  }
  Task<Error> ResolveUDP(context::ContextPtr ctx, constant::MetadataPtr metadata) override {
    return adapter_->ResolveUDP(std::move(ctx), std::move(metadata));
  }

  const std::shared_ptr<ProxyAdapter>& Adapter() const { return adapter_; }

 private:
  std::shared_ptr<ProxyAdapter> adapter_;
  std::once_flag closeOnce_;
  Error closeErr_;
};

std::shared_ptr<autoCloseProxyAdapter> NewAutoCloseProxyAdapter(
    std::shared_ptr<ProxyAdapter> adapter);

}  // namespace tarsel::adapter::outbound
