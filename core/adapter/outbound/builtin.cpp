#include "adapter/outbound/builtin.h"

#include "adapter/outbound/direct.h"
#include "adapter/outbound/reject.h"

namespace tarsel::adapter::outbound {

std::shared_ptr<ProxyAdapter> NewBuiltIn(const std::string&, constant::AdapterType type) {
  switch (type) {
    case constant::AdapterType::Direct:
      return NewDirect();
    case constant::AdapterType::Compatible:
      return NewCompatible();
    case constant::AdapterType::Reject:
      return NewReject();
    case constant::AdapterType::RejectDrop:
      return NewRejectDrop();
    case constant::AdapterType::Pass:
      return NewPass();
    case constant::AdapterType::PassRule:
      return NewPassRule();
    default:
      return nullptr;
  }
}

}  // namespace tarsel::adapter::outbound
