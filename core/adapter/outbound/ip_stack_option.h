#pragma once
// "ip-stack" of the VPN outbounds: which user-space stack carries the tunnel and its TCP
// congestion control.
#include <string>

#include "common/errors/errors.h"
#include "common/structure/fields.h"

namespace tarsel::adapter::outbound {

struct IPStackOption {
  std::string Mode;
  std::string CongestionController;
  static const common::structure::FieldTable& StructureFields();

  // Lower-cases both; an empty mode becomes "auto".
  void normalize();
  // Called on the normalised record.
  Error validate() const;
};

}  // namespace tarsel::adapter::outbound
