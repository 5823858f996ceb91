#pragma once
// The "override" section of a proxy provider: fixed proxy options, rename rules, a name prefix
// and suffix, and override expressions, applied in that order to every proxy entry the
// provider reads.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "adapter/provider/override/name_rewrite.h"
#include "adapter/provider/override/override_expr.h"
#include "common/structure/decoder.h"

namespace tarsel::adapter::provider::override {

struct OverrideProxyNameSchema {
  NamePattern Pattern;
  std::string Target;

  static const common::structure::FieldTable& StructureFields();
};

struct OverrideSchema {
  std::optional<bool> TFO;
  std::optional<bool> MPTcp;
  std::optional<bool> UDP;
  std::optional<bool> UDPOverTCP;
  std::optional<std::string> Up;
  std::optional<std::string> Down;
  std::optional<std::string> DialerProxy;
  std::optional<bool> SkipCertVerify;
  std::optional<std::string> NameCertVerify;
  std::optional<std::string> Interface;
  std::optional<int64_t> RoutingMark;
  std::optional<std::string> IPVersion;
  std::optional<std::string> AdditionalPrefix;
  std::optional<std::string> AdditionalSuffix;
  std::vector<OverrideProxyNameSchema> ProxyName;
  std::vector<OverrideExpr> OverrideExprs;

  // Keys under the provider decoder's tag "provider".
  static const common::structure::FieldTable& StructureFields();

  // Rewrites `entry` in place; its "name" must hold a text. Changes made before an error stay.
  Error Apply(common::structure::Value& entry) const;
};

}  // namespace tarsel::adapter::provider::override
