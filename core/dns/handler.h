#pragma once
// The handler chain of the engine's DNS service: hosts table, fake-IP pool, address-to-host
// mapping and finally the resolver.
#include <functional>
#include <memory>
#include <optional>
#include <variant>
#include <vector>

#include "component/resolver/resolver.h"
#include "context/conn_context.h"
#include "dns/cache.h"
#include "dns/client.h"
#include "dns/enhancer.h"

namespace tarsel::dns {

// An answer made without waiting: a whole reply, or a cached answer still to be made one.
using QuickAnswer = std::variant<Message, CacheHit>;

// One step of the chain in two forms. `serve` answers any query. `quick` answers a query at
// once when no step has to wait (hosts, fake IPs, cache hits), so that a server can answer it
// without starting a coroutine; it gives nullopt when a step has to wait, and `serve` is used.
struct handler {
  std::function<awaitable<Result<Message>>(std::shared_ptr<context::DNSContext>, Message)> serve;
  std::function<std::optional<QuickAnswer>(const Message&, const boost::asio::any_io_executor&)>
      quick;
};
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

// A reply made without waiting, as Service::TryServe gives it.
struct QuickReply {
  QuickAnswer answer;
  // For a cached answer: the OPT record the reply gets (its DO bit), when the query had one.
  std::optional<bool> opt_dnssec_ok;

  // The reply as a message, as ServeMsg would have given it.
  Message ToMessage(const Message& query) const;
};

// Answers raw queries through one handler chain.
class Service : public component::resolver::Service {
 public:
  explicit Service(handler h) : handler_(std::move(h)) {}
  awaitable<Result<Message>> ServeMsg(Message msg) override;
  // ServeMsg's answer when it can be made without waiting; nullopt otherwise. An expired cache
  // entry's refresh starts on `ex`.
  std::optional<QuickReply> TryServe(const Message& msg, const boost::asio::any_io_executor& ex);

 private:
  handler handler_;
};

}  // namespace tarsel::dns
