#pragma once
// DIRECT and COMPATIBLE, and "direct" entries: connect to the destination from this machine,
// refusing connections that loop back from sockets the adapter opened itself.
#include <memory>
#include <string>

#include "adapter/outbound/base.h"
#include "adapter/outbound/basic_option.h"
#include "adapter/outbound/option_fields.h"
#include "component/loopback/detector.h"

namespace tarsel::adapter::outbound {

using DirectOption = NamedEntryOption;

class Direct final : public Base {
 public:
  // `loopBack` may be null (loopback detection switched off).
  Direct(BaseOption opt, std::shared_ptr<component::loopback::Detector> loopBack);

  Task<Result<constant::ConnPtr>> DialContext(context::ContextPtr ctx,
                                              constant::MetadataPtr metadata) override;
  Task<Result<constant::PacketConnPtr>> ListenPacketContext(
      context::ContextPtr ctx, constant::MetadataPtr metadata) override;
  // Resolves a named destination with the direct-connection resolver; while that is not the
  // default resolver (DNS on), even a destination that already has an IP is resolved again.
  Task<Error> ResolveUDP(context::ContextPtr ctx, constant::MetadataPtr metadata) override;
  // Callers that dial through DIRECT on their own resolve the name first.
  bool IsL3Protocol(const constant::Metadata&) const override { return true; }

 private:
  std::shared_ptr<component::loopback::Detector> loopBack_;
};

std::shared_ptr<Direct> NewDirect();
std::shared_ptr<Direct> NewCompatible();
std::shared_ptr<Direct> NewDirectWithOption(const DirectOption& option);

}  // namespace tarsel::adapter::outbound
