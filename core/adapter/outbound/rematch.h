#pragma once
// "rematch" entries: a target that sends the connection through rule matching again, under
// another rematch name or with a named sub-rule list.
#include <memory>
#include <optional>
#include <string>

#include "adapter/outbound/base.h"
#include "adapter/outbound/basic_option.h"
#include "adapter/outbound/option_fields.h"

namespace tarsel::adapter::outbound {

struct RematchOption : NamedEntryOption {
  // Absent and empty differ: an empty name given is written.
  std::optional<std::string> TargetRematchName;
  std::optional<std::string> TargetSubRule;
  static const common::structure::FieldTable& StructureFields();
};

class Rematch final : public Base {
 public:
  Rematch(BaseOption opt, std::optional<std::string> targetRematchName,
          std::optional<std::string> targetSubRule);

  // Write the targets into the metadata and return an empty connection; never fail.
  Task<Result<constant::ConnPtr>> DialContext(context::ContextPtr ctx,
                                              constant::MetadataPtr metadata) override;
  Task<Result<constant::PacketConnPtr>> ListenPacketContext(
      context::ContextPtr ctx, constant::MetadataPtr metadata) override;

 private:
  void Apply(constant::Metadata& metadata) const;

  std::optional<std::string> targetRematchName_;
  std::optional<std::string> targetSubRule_;
};

// Fails with "rematch %s requires at least one of target-rematch-name or target-sub-rule".
Result<std::shared_ptr<Rematch>> NewRematch(const RematchOption& option);

}  // namespace tarsel::adapter::outbound
