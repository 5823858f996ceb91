#pragma once
// The DNS of a Tailscale network as an upstream: the adapter's own resolver asks it, and so
// does the engine's resolver for a name server that names the adapter. Each question goes to
// the node's DNS.
#include <memory>
#include <string>

#include "dns/client.h"

namespace tarsel::adapter::outbound {

class Tailscale;

class tailscaleDNSTransport final : public dns::dnsClient {
 public:
  // Weak: the engine's registry of overlay DNS clients must not keep a dropped adapter alive.
  tailscaleDNSTransport(std::weak_ptr<Tailscale> tailscale, std::string name)
      : tailscale_(std::move(tailscale)), name_(std::move(name)) {}

  // "tailscale://" and the adapter's name.
  std::string Address() const override;
  void ResetConnection() override {}
  // Only the first question is asked; the answer carries the query's id.
  dns::awaitable<Result<dns::Message>> ExchangeContext(const dns::Message& msg) override;

 private:
  std::weak_ptr<Tailscale> tailscale_;
  std::string name_;
};

}  // namespace tarsel::adapter::outbound
