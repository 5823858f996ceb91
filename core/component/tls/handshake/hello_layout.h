#pragma once
// The layout of a ClientHello: what a browser preset describes and the client fills in. Lists
// hold code points in wire order; kGrease in a list stands for that connection's GREASE value
// of the list's kind (RFC 8701), and an extension of type kGrease is a GREASE extension.
#include <cstdint>
#include <string>
#include <vector>

#include "component/tls/handshake/wire.h"

namespace tarsel::component::tls::handshake {

inline constexpr uint16_t kGrease = 0x0a0a;

struct ExtensionLayout {
  uint16_t type = 0;
  // supported_groups, key_share (the groups that get a share), signature_algorithms(_cert),
  // delegated_credentials, supported_versions, compress_certificate.
  std::vector<uint16_t> values{};
  // ALPN and application_settings (ALPS).
  std::vector<std::string> protocols{};
  // The body of an extension sent as written: GREASE, ec_point_formats, renegotiation_info,
  // status_request, psk_key_exchange_modes, record_size_limit, session_ticket and any type the
  // client does not build itself.
  Bytes data{};
};

struct HelloLayout {
  std::vector<uint16_t> cipher_suites;
  Bytes compression_methods = {0};
  // A 32-byte random legacy session id (middlebox compatibility mode), else empty.
  bool session_id = true;
  std::vector<ExtensionLayout> extensions;
  // Extensions are sent in a random order per connection, except the GREASE ones, padding and
  // pre_shared_key, which keep their places (Chrome since version 106).
  bool shuffle_extensions = false;
  // The ALPN extension's own list is sent even when the configuration names protocols.
  bool alpn_fixed = false;
};

// The client's own ClientHello when no browser preset is asked for: TLS 1.3 and 1.2, X25519 and
// P-256 shares, the three TLS 1.3 suites.
HelloLayout DefaultHelloLayout();

}  // namespace tarsel::component::tls::handshake
