#pragma once
// "ech-opts" of the entries that speak TLS 1.3 (also read inside plug-in option maps).
#include <functional>
#include <string>

#include "common/errors/result.h"
#include "common/structure/decoder.h"
#include "component/ca/tls_config.h"
#include "component/ech/config.h"

namespace tarsel::adapter::outbound {

struct ECHOptions {
  bool Enable = false;
  std::string Config;  // an ECHConfigList in standard Base64; empty: look it up in DNS
  std::string QueryServerName;

  static const common::structure::FieldTable& StructureFields();

  // Null when "enable" is off.
  Result<component::ech::ConfigPtr> Parse() const;
};

// The step QUIC clients run on each dial's copy of their TLS settings to put ECH into it.
std::function<
    boost::asio::awaitable<Result<component::ca::TLSConfigPtr>>(component::ca::TLSConfigPtr)>
EchTlsStep(component::ech::ConfigPtr ech);

}  // namespace tarsel::adapter::outbound
