#pragma once
// The DNS client an EasyTier outbound registers under its name: it answers A and PTR
// questions for the overlay from the nodes the running node reports.
#include <memory>
#include <string>
#include <vector>

#include "component/easytier/names.h"
#include "dns/client.h"

namespace tarsel::adapter::outbound {

class EasyTier;

// The reply to `query`'s first question from `nodes`: A and PTR records live 60 s, a name
// the overlay does not know is a name error, other types get an empty success.
component::dns::message::Message OverlayDNSReply(
    const component::dns::message::Message& query, const std::string& zone,
    const std::vector<component::easytier::Node>& nodes);

class easyTierDNSTransport final : public dns::dnsClient {
 public:
  easyTierDNSTransport(std::weak_ptr<EasyTier> adapter, std::string name)
      : adapter_(std::move(adapter)), name_(std::move(name)) {}
  std::string Address() const override { return "easytier://" + name_; }
  dns::awaitable<Result<dns::Message>> ExchangeContext(const dns::Message& query) override;
  void ResetConnection() override {}

 private:
  std::weak_ptr<EasyTier> adapter_;
  std::string name_;
};

}  // namespace tarsel::adapter::outbound
