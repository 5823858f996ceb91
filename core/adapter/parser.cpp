#include "adapter/parser.h"

#include <map>
#include <mutex>

#include "common/errors/errors.h"

namespace tarsel::adapter {
namespace {

struct Registry {
  std::mutex mu;
  std::map<std::string, ProxyConstructor> constructors;
};

Registry& TheRegistry() {
  static Registry registry;
  return registry;
}

}  // namespace

ProxyOptionFn WithTunnelForAPI(std::shared_ptr<constant::provider::Tunnel> tunnel) {
  return [tunnel = std::move(tunnel)](ProxyOption& o) { o.TunnelForAPI = tunnel; };
}

ProxyOptionFn WithProviderName(std::string name) {
  return [name = std::move(name)](ProxyOption& o) { o.ProviderName = name; };
}

void RegisterProxyType(std::string type, ProxyConstructor constructor) {
  Registry& r = TheRegistry();
  std::lock_guard lock(r.mu);
  r.constructors[std::move(type)] = std::move(constructor);
}

Result<std::shared_ptr<Proxy>> ParseProxy(const common::structure::Value& entry,
                                          const std::vector<ProxyOptionFn>& options) {
  const common::structure::Value* type =
      entry.kind() == common::structure::Value::Kind::Map ? entry.Find("type") : nullptr;
  if (type == nullptr || type->kind() != common::structure::Value::Kind::String) {
    return Error::New("missing type");
  }
  ProxyOption option;
  for (const auto& apply : options)
    apply(option);

  ProxyConstructor constructor;
  {
    Registry& r = TheRegistry();
    std::lock_guard lock(r.mu);
    auto it = r.constructors.find(type->AsString());
    if (it == r.constructors.end()) return Errorf("unsupport proxy type: %s", type->AsString());
    constructor = it->second;
  }
  auto adapter = constructor(entry, option);
  if (!adapter.ok()) return adapter.error();

  return NewProxy(std::move(adapter).value());
}

}  // namespace tarsel::adapter
