#pragma once
// "dns" entries: answer DNS traffic routed to the adapter with the engine's own DNS service
// instead of sending it anywhere. Streams carry length-prefixed messages (DNS over TCP);
// packets carry one message each.
#include <memory>
#include <string>

#include "adapter/outbound/base.h"
#include "adapter/outbound/basic_option.h"
#include "adapter/outbound/option_fields.h"

namespace tarsel::adapter::outbound {

using DnsOption = NamedEntryOption;

class Dns final : public Base {
 public:
  explicit Dns(BaseOption opt);

  // An in-memory stream served by the DNS service; never fails.
  Task<Result<constant::ConnPtr>> DialContext(context::ContextPtr ctx,
                                              constant::MetadataPtr metadata) override;
  // A packet connection whose queries the DNS service answers; never fails.
  Task<Result<constant::PacketConnPtr>> ListenPacketContext(
      context::ContextPtr ctx, constant::MetadataPtr metadata) override;
  // Sets an unset destination IP to 127.0.0.2 without asking a resolver.
  Task<Error> ResolveUDP(context::ContextPtr ctx, constant::MetadataPtr metadata) override;
};

std::shared_ptr<Dns> NewDnsWithOption(const DnsOption& option);

}  // namespace tarsel::adapter::outbound
