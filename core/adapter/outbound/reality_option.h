#pragma once
// "reality-opts" of the Trojan, VLESS and VMess entries.
#include <optional>
#include <string>

#include "common/errors/result.h"
#include "common/structure/decoder.h"
#include "component/tls/reality_config.h"

namespace tarsel::adapter::outbound {

struct RealityOptions {
  std::string PublicKey;
  std::string ShortID;
  bool SupportX25519MLKEM768 = false;

  static const common::structure::FieldTable& StructureFields();

  // No configuration when "public-key" is empty.
  Result<std::optional<component::tls::RealityConfig>> Parse() const;
};

}  // namespace tarsel::adapter::outbound
