#pragma once
// Turns configured nameservers into upstream clients and wraps them with the per-server
// options (type filters, EDNS0 client subnet).
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "dns/client.h"
#include "dns/config/nameserver.h"

namespace tarsel::dns {

// What the option wrappers below share: every call but the exchange goes to the wrapped client,
// and rewrapping a client takes the wrappers off again.
class wrappingClient : public dnsClient {
 public:
  explicit wrappingClient(ClientPtr inner) : inner_(std::move(inner)) {}
  std::string Address() const override { return inner_->Address(); }
  void ResetConnection() override { inner_->ResetConnection(); }
  ClientPtr Unwrap() const { return inner_; }

 protected:
  ClientPtr inner_;
};

// Queries of the listed types are answered empty without being sent.
class clientWithDisableTypes : public wrappingClient {
 public:
  clientWithDisableTypes(ClientPtr inner, std::set<uint16_t> types)
      : wrappingClient(std::move(inner)), disableTypes_(std::move(types)) {}
  awaitable<Result<Message>> ExchangeContext(const Message& msg) override;

 private:
  std::set<uint16_t> disableTypes_;
};

// Every query carries the configured client subnet.
class clientWithEdns0Subnet : public wrappingClient {
 public:
  clientWithEdns0Subnet(ClientPtr inner, Prefix prefix, bool override)
      : wrappingClient(std::move(inner)), ecsPrefix_(prefix), ecsOverride_(override) {}
  awaitable<Result<Message>> ExchangeContext(const Message& msg) override;

 private:
  Prefix ecsPrefix_;
  bool ecsOverride_;
};

using Params = std::map<std::string, std::string>;
ClientPtr wrapClientWithEdns0Subnet(ClientPtr c, const Params& params);
ClientPtr wrapClientWithDisableTypes(ClientPtr c, const Params& params);
ClientPtr rewrapClient(ClientPtr c, const Params& params);
// One client per nameserver this build can reach, in order; kinds without a client here
// (DNS over TLS, HTTPS, QUIC, DHCP, overlay networks) are left out with one error line each,
// so that a resolver left without upstreams answers every query with a failure at once. `r`
// resolves the servers' host names (may be null). Each client dials by its server's own route.
std::vector<ClientPtr> transform(const std::vector<NameServer>& servers,
                                 std::shared_ptr<component::resolver::Resolver> r);
bool transportEqual(const NameServer& a, const NameServer& b);

// The (nameserver, client) pairs of one resolver construction, so that equal servers share
// one client and servers that differ only in wrapper options share the transport. New clients
// resolve their servers' host names with `r`.
class ClientCache {
 public:
  explicit ClientCache(std::shared_ptr<component::resolver::Resolver> r)
      : resolver_(std::move(r)) {}
  std::vector<ClientPtr> Clients(const std::vector<NameServer>& servers);

 private:
  std::shared_ptr<component::resolver::Resolver> resolver_;
  std::vector<std::pair<NameServer, ClientPtr>> pairs_;
};

}  // namespace tarsel::dns
