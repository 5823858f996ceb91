#pragma once
// The server's reading of a ClientHello: the fields a TLS 1.3 server answers from.
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/errors/result.h"
#include "component/tls/handshake/wire.h"

namespace tarsel::component::tls::server {

using handshake::Bytes;

struct ClientHelloInfo {
  uint16_t legacy_version = 0;
  Bytes random;
  Bytes session_id;
  // Where the session id starts in the message (header included).
  size_t session_id_offset = 0;
  std::vector<uint16_t> cipher_suites;
  std::string server_name;
  std::vector<uint16_t> supported_versions;
  std::vector<uint16_t> signature_schemes;
  std::vector<uint16_t> supported_groups;
  std::vector<std::pair<uint16_t, Bytes>> key_shares;
  std::vector<std::string> alpn;
  // The encrypted_client_hello extension's body, and where it starts in the message.
  std::optional<Bytes> ech;
  size_t ech_offset = 0;
  // The quic_transport_parameters extension's body (QUIC clients only).
  std::optional<Bytes> quic_transport_parameters;
  std::vector<uint8_t> psk_modes;
  bool early_data = false;
  // The pre_shared_key extension (always the last one): the offered tickets and their binders,
  // and where the binders list starts in the message (the binders cover what comes before).
  struct PskIdentity {
    Bytes identity;
    uint32_t obfuscated_age = 0;
  };
  std::vector<PskIdentity> psk_identities;
  std::vector<Bytes> psk_binders;
  size_t psk_binders_offset = 0;
};

// Parses a ClientHello message (with its 4-byte header). Extensions the server does not use
// are only checked for framing.
Result<ClientHelloInfo> ParseClientHello(std::span<const uint8_t> message);

}  // namespace tarsel::component::tls::server
