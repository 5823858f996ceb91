#pragma once
// The security mode of a TLS entry: the layer an entry may put in place of plain TLS
// ("shadow-tls-opts", "restls-opts", "jls-opts", "reality-opts"), of which it may name one,
// parsed together with its "ech-opts".
#include <optional>
#include <string>
#include <vector>

#include "adapter/outbound/camouflage_options.h"
#include "adapter/outbound/certificate_tls.h"
#include "adapter/outbound/ech_option.h"
#include "adapter/outbound/option_fields.h"
#include "adapter/outbound/reality_option.h"
#include "common/errors/result.h"
#include "component/ech/config.h"
#include "component/tls/reality_config.h"
#include "transport/shadowtls/client.h"
#include "transport/tlsmirror/config.h"

namespace tarsel::adapter::outbound {

// The keys of an entry; a protocol whose entries lack a key leaves it null.
struct SecurityOptions {
  const ECHOptions* ech = nullptr;
  const ShadowTLSOptions* shadow_tls = nullptr;
  const RestlsOptions* restls = nullptr;
  const JLSOptions* jls = nullptr;
  const RealityOptions* reality = nullptr;
  const TLSMirrorOptions* tlsmirror = nullptr;
  // What a Restls handshake is made for.
  std::string server_name;
  std::string client_fingerprint;
};

// The security-mode keys of the entries that read all of them (Trojan, VLESS), inherited by
// their option structs (their tables list them with SecurityLayerFields).
struct SecurityLayerOption {
  ECHOptions ECHOpts;
  RealityOptions RealityOpts;
  ShadowTLSOptions ShadowTLSOpts;
  RestlsOptions RestlsOpts;
  JLSOptions JLSOpts;

  // The keys for ParseSecurityMode, Restls made for `server_name` and `client_fingerprint`.
  SecurityOptions Keys(std::string server_name, std::string client_fingerprint) const;
};

// "ech-opts", "reality-opts", "shadow-tls-opts", "restls-opts" and "jls-opts", in this order.
template <class O>
common::structure::FieldTable SecurityLayerFields() {
  return {
      InheritedField<O>("ECHOpts", &O::ECHOpts, R"(proxy:"ech-opts,omitempty")"),
      InheritedField<O>("RealityOpts", &O::RealityOpts, R"(proxy:"reality-opts,omitempty")"),
      InheritedField<O>("ShadowTLSOpts", &O::ShadowTLSOpts, R"(proxy:"shadow-tls-opts,omitempty")"),
      InheritedField<O>("RestlsOpts", &O::RestlsOpts, R"(proxy:"restls-opts,omitempty")"),
      InheritedField<O>("JLSOpts", &O::JLSOpts, R"(proxy:"jls-opts,omitempty")"),
  };
}

struct SecurityMode {
  component::ech::ConfigPtr ech;
  std::optional<transport::shadowtls::Config> shadow_tls;
  std::optional<component::tls::RealityConfig> reality;
  std::optional<transport::tlsmirror::Config> tlsmirror;
  std::optional<transport::jls::User> jls;
  // "ShadowTLS", "Restls", "JLS", "REALITY" or "TLSMirror"; empty for plain TLS.
  std::string name;

  // Restls is not part of this build; an entry that needs it must not quietly fall back to
  // plain TLS, which its server would not accept.
  bool Supported() const { return name != "Restls"; }
  // Why an entry with this mode is refused (transport::restls::ErrNotSupported).
  static const Error& Refusal();
};

// The TLS settings of an entry with a security mode: the certificate keys of `option` for
// `host`, the client fingerprint and the mode's ECH, REALITY, ShadowTLS and JLS layers.
transport::vmess::TLSConfig SecuredTLSSettings(const CertificateOption& option, std::string host,
                                               std::string client_fingerprint,
                                               const SecurityMode& mode);

// The layer's settings from "tlsmirror-opts", with its enrolment and carrier plan; none without a
// primary key.
Result<std::optional<transport::tlsmirror::Config>> ParseTLSMirror(const TLSMirrorOptions& o);

// Parses the keys (Restls settings made and checked as its client would take them); more than
// one mode fails with "security modes are mutually exclusive: "
// and the modes in the order above.
Result<SecurityMode> ParseSecurityMode(const SecurityOptions& options);

// The modes that are set, in the order errors name them, joined by ", ".
std::string JoinSecurityModes(bool shadow_tls, bool restls, bool jls, bool reality);

}  // namespace tarsel::adapter::outbound
