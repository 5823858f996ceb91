#pragma once
// The transport parameters each side announces in its TLS handshake, with the limits a
// receiver enforces.
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "common/errors/result.h"

namespace tarsel::transport::quic {

enum class Perspective { kClient, kServer };

struct PreferredAddress {
  std::array<uint8_t, 4> ipv4{};
  uint16_t ipv4_port = 0;
  std::array<uint8_t, 16> ipv6{};
  uint16_t ipv6_port = 0;
  std::vector<uint8_t> connection_id;
  std::array<uint8_t, 16> stateless_reset_token{};
};

struct VersionInformation {
  uint32_t chosen_version = 0;
  std::vector<uint32_t> available_versions;
};

// Absent values take the protocol's defaults, which the fields hold.
struct TransportParameters {
  std::optional<std::vector<uint8_t>> original_destination_connection_id;  // server only
  uint64_t max_idle_timeout_ms = 0;
  std::optional<std::array<uint8_t, 16>> stateless_reset_token;  // server only
  uint64_t max_udp_payload_size = 65527;
  uint64_t initial_max_data = 0;
  uint64_t initial_max_stream_data_bidi_local = 0;
  uint64_t initial_max_stream_data_bidi_remote = 0;
  uint64_t initial_max_stream_data_uni = 0;
  uint64_t initial_max_streams_bidi = 0;
  uint64_t initial_max_streams_uni = 0;
  uint64_t ack_delay_exponent = 3;
  uint64_t max_ack_delay_ms = 25;
  bool disable_active_migration = false;
  std::optional<PreferredAddress> preferred_address;  // server only
  uint64_t active_connection_id_limit = 2;
  std::optional<std::vector<uint8_t>> initial_source_connection_id;
  std::optional<std::vector<uint8_t>> retry_source_connection_id;  // server only
  // Absent: the peer takes no DATAGRAM frames.
  std::optional<uint64_t> max_datagram_frame_size;
  std::optional<VersionInformation> version_information;
};

// Encodes the parameters; defaults are left out.
std::vector<uint8_t> EncodeTransportParameters(const TransportParameters& params);

// Decodes what `sender` sent; ErrTransportParameter for a malformed or repeated parameter, a
// value beyond its limit, or a server-only parameter from a client. Unknown parameters are
// skipped.
Result<TransportParameters> DecodeTransportParameters(std::span<const uint8_t> encoded,
                                                      Perspective sender);

// 0-RTT (RFC 9000 section 7.4.1): the remembered server parameters a client sends early data
// under (the limits, all else at its default), and whether a server's parameters now allow
// everything those limits did.
TransportParameters ZeroRttLimits(const TransportParameters& remembered);
bool KeepsZeroRttLimits(const TransportParameters& remembered, const TransportParameters& now);

}  // namespace tarsel::transport::quic
