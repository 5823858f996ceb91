#pragma once
// The handler chain of the engine's DNS service: hosts table, fake-IP pool, address-to-host
// mapping and finally the resolver.
#include <functional>
#include <memory>
#include <vector>

#include "component/resolver/resolver.h"
#include "context/conn_context.h"
#include "dns/cache.h"
#include "dns/client.h"
#include "dns/enhancer.h"

namespace tarsel::dns {

using handler =
    std::function<awaitable<Result<Message>>(std::shared_ptr<context::DNSContext>, Message)>;
using middleware = std::function<handler(handler next)>;

// The first middleware of the list is the outermost.
handler compose(const std::vector<middleware>& middlewares, handler inner);

handler withResolver(std::shared_ptr<component::resolver::Resolver> resolver, bool ipv6);
middleware withMapping(std::shared_ptr<Mapping> mapping);
middleware withFakeIP(std::shared_ptr<const component::fakeip::Skipper> skipper,
                      std::shared_ptr<component::fakeip::Pool> pool4,
                      std::shared_ptr<component::fakeip::Pool> pool6, uint32_t ttl);
middleware withHosts(std::shared_ptr<Mapping> mapping);

handler newHandler(std::shared_ptr<component::resolver::Resolver> resolver,
                   std::shared_ptr<ResolverEnhancer> mapper);

// Answers raw queries through one handler chain.
class Service : public component::resolver::Service {
 public:
  explicit Service(handler h) : handler_(std::move(h)) {}
  awaitable<Result<Message>> ServeMsg(Message msg) override;

 private:
  handler handler_;
};

}  // namespace tarsel::dns
