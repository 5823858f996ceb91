#pragma once
// The part of an adapter wrapper (Proxy, the auto-close wrapper) that passes the adapter's
// description on unchanged: its name, address, kind, UDP support and the rest. A wrapper
// adds its own dialing, closing and JSON form.
#include <memory>
#include <string>
#include <utility>

#include "constant/adapters.h"

namespace tarsel::adapter {

template <class Interface, class Wrapped = constant::ProxyAdapter>
class ForwardingAdapter : public Interface {
 public:
  explicit ForwardingAdapter(std::shared_ptr<Wrapped> adapter) : adapter_(std::move(adapter)) {}

  std::string Addr() const override { return adapter_->Addr(); }
  bool IsL3Protocol(const constant::Metadata& metadata) const override {
    return adapter_->IsL3Protocol(metadata);
  }
  std::string Name() const override { return adapter_->Name(); }
  constant::ProxyInfo ProxyInfo() const override { return adapter_->ProxyInfo(); }
  bool SupportUDP() const override { return adapter_->SupportUDP(); }
  bool SupportUOT() const override { return adapter_->SupportUOT(); }
  constant::AdapterType Type() const override { return adapter_->Type(); }
  std::shared_ptr<constant::Proxy> Unwrap(const constant::Metadata& metadata, bool touch) override {
    return adapter_->Unwrap(metadata, touch);
  }

 protected:
  std::shared_ptr<Wrapped> adapter_;
};

}  // namespace tarsel::adapter
