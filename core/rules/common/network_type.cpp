#include "rules/common/network_type.h"

#include "rules/common/text.h"

namespace tarsel::rules::common {

std::pair<bool, std::string> NetworkType::Match(constant::Metadata& metadata,
                                                const constant::RuleMatchHelper&) {
  return {metadata.NetWork == network_, Adapter()};
}

Result<std::shared_ptr<NetworkType>> NewNetworkType(const std::string& payload,
                                                    const std::string& adapter) {
  const std::string upper = ToUpper(payload);
  if (upper == "TCP") return std::make_shared<NetworkType>(constant::TCP, adapter);
  if (upper == "UDP") return std::make_shared<NetworkType>(constant::UDP, adapter);
  return Error::New("unsupported network type, only TCP/UDP");
}

}  // namespace tarsel::rules::common
