#include "adapter/outbound/auto_close.h"

#include "log/log.h"

namespace tarsel::adapter::outbound {

autoCloseProxyAdapter::~autoCloseProxyAdapter() {
  Close();
}

Error autoCloseProxyAdapter::Close() {
  std::call_once(closeOnce_, [this] {
    log::Debugln("Closing outdated proxy [%s]", adapter_->Name());
    closeErr_ = adapter_->Close();
  });
  return closeErr_;
}

Task<Result<constant::ConnPtr>> autoCloseProxyAdapter::DialContext(context::ContextPtr ctx,
                                                                   constant::MetadataPtr metadata) {
  // Held across the dial so that a wrapper dropped meanwhile closes only afterwards.
  auto self = weak_from_this().lock();
  auto c = co_await adapter_->DialContext(std::move(ctx), std::move(metadata));
  if (!c) co_return c.error();
  if (self) {
    if (auto* holder = dynamic_cast<RefHolder*>(c->get())) holder->AddRef(self);
  }
  co_return *c;
}

Task<Result<constant::PacketConnPtr>> autoCloseProxyAdapter::ListenPacketContext(
    context::ContextPtr ctx, constant::MetadataPtr metadata) {
  auto self = weak_from_this().lock();
  auto pc = co_await adapter_->ListenPacketContext(std::move(ctx), std::move(metadata));
  if (!pc) co_return pc.error();
  if (self) {
    if (auto* holder = dynamic_cast<RefHolder*>(pc->get())) holder->AddRef(self);
  }
  co_return *pc;
}

std::shared_ptr<autoCloseProxyAdapter> NewAutoCloseProxyAdapter(
    std::shared_ptr<ProxyAdapter> adapter) {
  return std::make_shared<autoCloseProxyAdapter>(std::move(adapter));
}

}  // namespace tarsel::adapter::outbound
