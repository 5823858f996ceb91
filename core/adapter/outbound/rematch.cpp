#include "adapter/outbound/rematch.h"

#include <boost/asio/this_coro.hpp>

#include "adapter/outbound/conn.h"
#include "adapter/outbound/nop_conn.h"
#include "adapter/outbound/option_fields.h"

namespace tarsel::adapter::outbound {

using common::structure::Field;

const common::structure::FieldTable& RematchOption::StructureFields() {
  static const common::structure::FieldTable t = JoinFields({
      NamedEntryFields<RematchOption>(),
      {
          Field("TargetRematchName", &RematchOption::TargetRematchName,
                R"(proxy:"target-rematch-name,omitempty")"),
          Field("TargetSubRule", &RematchOption::TargetSubRule,
                R"(proxy:"target-sub-rule,omitempty")"),
      },
  });
  return t;
}

Rematch::Rematch(BaseOption opt, std::optional<std::string> targetRematchName,
                 std::optional<std::string> targetSubRule)
    : Base(std::move(opt)),
      targetRematchName_(std::move(targetRematchName)),
      targetSubRule_(std::move(targetSubRule)) {}

void Rematch::Apply(constant::Metadata& metadata) const {
  if (targetRematchName_) metadata.RematchName = *targetRematchName_;
  if (targetSubRule_) metadata.SpecialRules = *targetSubRule_;
}

Task<Result<constant::ConnPtr>> Rematch::DialContext(context::ContextPtr,
                                                     constant::MetadataPtr metadata) {
  Apply(*metadata);
  auto ex = co_await boost::asio::this_coro::executor;
  co_return NewConn(NewNopConn(ex), *this);
}

Task<Result<constant::PacketConnPtr>> Rematch::ListenPacketContext(context::ContextPtr,
                                                                   constant::MetadataPtr metadata) {
  Apply(*metadata);
  auto ex = co_await boost::asio::this_coro::executor;
  co_return NewPacketConn(NewNopPacketConn(ex), *this);
}

Result<std::shared_ptr<Rematch>> NewRematch(const RematchOption& option) {
  if (!option.TargetRematchName && !option.TargetSubRule) {
    return Errorf("rematch %s requires at least one of target-rematch-name or target-sub-rule",
                  option.Name);
  }
  BaseOption opt;
  opt.Name = option.Name;
  opt.Type = constant::AdapterType::Rematch;
  opt.UDP = true;
  opt.ProviderName = option.Basic.ProviderName;
  return std::make_shared<Rematch>(std::move(opt), option.TargetRematchName, option.TargetSubRule);
}

}  // namespace tarsel::adapter::outbound
