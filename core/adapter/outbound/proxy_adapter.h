#pragma once
// What every outbound adapter of this package offers beyond the engine's ProxyAdapter: the
// dial options its settings produce and its own way of resolving UDP destinations.
#include <memory>
#include <vector>

#include "component/dialer/options.h"
#include "constant/adapters.h"

namespace tarsel::adapter::outbound {

using constant::Task;

class ProxyAdapter : public constant::ProxyAdapter {
 public:
  // The engine dialer's options for this adapter's server connections.
  virtual std::vector<component::dialer::Option> DialOptions() const = 0;
  // Fills the metadata's destination IP for a UDP flow the way this adapter needs it.
  virtual Task<Error> ResolveUDP(context::ContextPtr ctx, constant::MetadataPtr metadata) = 0;
};
using ProxyAdapterPtr = std::shared_ptr<ProxyAdapter>;

// A connection that can keep an object alive for as long as it is in use (the AddRef
// interface; a C++ class cannot share its method's name).
class RefHolder {
 public:
  virtual ~RefHolder() = default;
  virtual void AddRef(std::shared_ptr<const void> ref) = 0;
};

}  // namespace tarsel::adapter::outbound
