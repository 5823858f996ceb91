#include "component/ech/config.h"

#include "component/resolver/resolver.h"

namespace tarsel::component::ech {

ConfigPtr NewFixedConfig(std::vector<uint8_t> list) {
  auto c = std::make_shared<Config>();
  c->GetEncryptedClientHelloConfigList =
      [list = std::move(list)](
          context::cancel::ContextPtr,
          std::string) -> boost::asio::awaitable<Result<std::vector<uint8_t>>> { co_return list; };
  return c;
}

ConfigPtr NewResolvedConfig(std::string query_server_name) {
  auto c = std::make_shared<Config>();
  c->GetEncryptedClientHelloConfigList =
      [query = std::move(query_server_name)](
          context::cancel::ContextPtr,
          std::string server_name) -> boost::asio::awaitable<Result<std::vector<uint8_t>>> {
    const std::string name = query.empty() ? server_name : query;
    auto found =
        co_await resolver::ResolveECHWithResolver(name, resolver::ProxyServerHostResolver.load());
    if (!found) co_return found.error();
    co_return std::vector<uint8_t>(found->begin(), found->end());
  };
  return c;
}

boost::asio::awaitable<Result<ca::TLSConfigPtr>> ClientHandleUTLS(context::cancel::ContextPtr ctx,
                                                                  const ConfigPtr& ech,
                                                                  ca::TLSConfigPtr config) {
  if (!ech || !config) co_return config;
  auto list = co_await ech->GetEncryptedClientHelloConfigList(std::move(ctx), config->ServerName);
  if (!list) co_return Errorf("resolve ECH config error: %w", list.error());
  auto copy = std::make_shared<ca::TLSConfig>(*config);
  copy->EncryptedClientHelloConfigList = std::move(*list);
  co_return copy;
}

}  // namespace tarsel::component::ech
