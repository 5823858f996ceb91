#pragma once
// The engine's resolver: groups of upstream clients (main, fallback, per-domain policies),
// single-flight of identical questions and an answer cache that serves stale answers while it
// refreshes them.
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "common/singleflight/singleflight.h"
#include "component/resolver/resolver.h"
#include "component/trie/domain_trie.h"
#include "dns/cache.h"
#include "dns/client.h"
#include "dns/config/nameserver.h"
#include "dns/system_client.h"

namespace tarsel::dns {

using component::resolver::Addresses;

// Gives the clients for a domain; empty when the policy does not match.
class dnsPolicy {
 public:
  virtual ~dnsPolicy() = default;
  virtual std::vector<ClientPtr> Match(const std::string& domain) const = 0;
};

class domainTriePolicy : public dnsPolicy {
 public:
  explicit domainTriePolicy(std::shared_ptr<component::trie::DomainTrie<std::vector<ClientPtr>>> t)
      : trie_(std::move(t)) {}
  std::vector<ClientPtr> Match(const std::string& domain) const override;

 private:
  std::shared_ptr<component::trie::DomainTrie<std::vector<ClientPtr>>> trie_;
};

class domainMatcherPolicy : public dnsPolicy {
 public:
  domainMatcherPolicy(std::shared_ptr<const constant::DomainMatcher> m, std::vector<ClientPtr> c)
      : matcher_(std::move(m)), dnsClients_(std::move(c)) {}
  std::vector<ClientPtr> Match(const std::string& domain) const override;

 private:
  std::shared_ptr<const constant::DomainMatcher> matcher_;
  std::vector<ClientPtr> dnsClients_;
};

struct NewResolverResult;

class Resolver : public component::resolver::Resolver,
                 public std::enable_shared_from_this<Resolver> {
 public:
  Resolver() = default;

  void ClearCache() override;
  awaitable<Result<Message>> ExchangeContext(Message msg) override;
  bool Invalid() const override { return !main_.empty(); }
  awaitable<Result<Addresses>> LookupIP(std::string host) override;
  awaitable<Result<Addresses>> LookupIPv4(std::string host) override;
  awaitable<Result<Addresses>> LookupIPv6(std::string host) override;
  void ResetConnection() override;
  awaitable<Result<std::string>> ResolveECH(std::string host) override;

  // The cached answer to `msg`, found without waiting; an expired one also starts its refresh
  // on `ex`. ExchangeContext answers from it, and so can a caller that must not wait.
  std::optional<CacheHit> CachedAnswer(const Message& msg, boost::asio::any_io_executor ex);

  // Replaces the wall clock of the cache arithmetic (tests).
  void SetClock(NowFunc now) { now_ = std::move(now); }

 private:
  friend struct ResolverBuilder;
  friend NewResolverResult NewResolver(const Config& config);
  friend std::shared_ptr<Resolver> NewSystemResolver(SystemServerReader reader);
  friend class Resolvers;

  awaitable<Result<Addresses>> lookupIP(std::string host, uint16_t qtype);
  awaitable<Result<Message>> exchangeWithoutCache(Message msg);
  awaitable<Result<Message>> lookup(Message msg);
  // An address question without a policy when there is a fallback group; the answer is cached.
  awaitable<Result<Message>> lookupWithFallback(const Message& msg);
  awaitable<Result<Message>> ipExchange(Message msg);
  std::vector<ClientPtr> matchPolicy(const Message& msg) const;
  bool shouldOnlyQueryFallback(const Message& msg) const;
  bool shouldIPFallback(const boost::asio::ip::address& ip) const;
  void refreshInBackground(Message msg, boost::asio::any_io_executor ex);

  std::chrono::milliseconds ipv6Timeout_{100};
  std::vector<ClientPtr> main_;
  std::vector<ClientPtr> fallback_;
  std::vector<std::shared_ptr<const constant::DomainMatcher>> fallbackDomainFilters_;
  std::vector<std::shared_ptr<const constant::IpMatcher>> fallbackIPFilters_;
  bool fallbackLazyQuery_ = false;
  common::singleflight::Group<Message> group_;
  std::shared_ptr<dnsCache> cache_;
  std::vector<std::shared_ptr<dnsPolicy>> policy_;
  std::shared_ptr<Resolver> defaultResolver_;
  NowFunc now_ = [] { return Clock::now(); };
};

// The main resolver with the proxy-server and direct ones; everything but ClearCache and
// ResetConnection goes to the main resolver.
class Resolvers : public component::resolver::Resolver {
 public:
  Resolvers(std::shared_ptr<dns::Resolver> main, std::shared_ptr<dns::Resolver> proxy,
            std::shared_ptr<dns::Resolver> direct)
      : Main(std::move(main)), ProxyResolver(std::move(proxy)), DirectResolver(std::move(direct)) {}
  void ClearCache() override;
  awaitable<Result<Message>> ExchangeContext(Message msg) override {
    return Main->ExchangeContext(std::move(msg));
  }
  bool Invalid() const override { return Main && Main->Invalid(); }
  awaitable<Result<Addresses>> LookupIP(std::string host) override { return Main->LookupIP(host); }
  awaitable<Result<Addresses>> LookupIPv4(std::string host) override {
    return Main->LookupIPv4(host);
  }
  awaitable<Result<Addresses>> LookupIPv6(std::string host) override {
    return Main->LookupIPv6(host);
  }
  void ResetConnection() override;
  awaitable<Result<std::string>> ResolveECH(std::string host) override {
    return Main->ResolveECH(host);
  }

  std::shared_ptr<dns::Resolver> Main;
  std::shared_ptr<dns::Resolver> ProxyResolver;
  std::shared_ptr<dns::Resolver> DirectResolver;
};

struct NewResolverResult {
  std::shared_ptr<Resolver> Main;
  std::shared_ptr<Resolver> ProxyServer;  // null when none is configured
  std::shared_ptr<Resolver> Direct;       // null when none is configured
};
NewResolverResult NewResolver(const Config& config);

// The race of one question over upstreams: the first usable answer wins.
struct BatchResult {
  Message msg;
  bool cacheable = false;
  Error err;
};
awaitable<BatchResult> batchExchange(std::vector<ClientPtr> clients, Message msg);

}  // namespace tarsel::dns
