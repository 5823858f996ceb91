#pragma once
// The headers of QUIC packets as read before header protection is removed: what routes a
// packet (connection IDs, version, type) and where its protected part lies. Also builds the
// headers to seal and the two packets sent without protection: Version Negotiation and Retry.
#include <cstdint>
#include <span>
#include <vector>

#include "common/errors/result.h"
#include "component/quic_wire/version.h"

namespace tarsel::transport::quic {

// The wire primitives shared with the sniffer (component/quic_wire) are this transport's own.
using namespace ::tarsel::component::quic_wire;

inline constexpr size_t kMaxConnectionIdLength = 20;

enum class HeaderForm { kLong, kShort, kVersionNegotiation };

// Byte strings point into the datagram the header was read from.
struct PacketHeader {
  HeaderForm form = HeaderForm::kShort;
  uint32_t version = 0;
  // False for a long header of a version this transport does not speak: only the connection
  // IDs are read (a server answers with Version Negotiation).
  bool known_version = true;
  LongPacketType type = LongPacketType::kInitial;
  std::span<const uint8_t> dcid;
  std::span<const uint8_t> scid;
  std::span<const uint8_t> token;            // Initial's token, or Retry's
  std::span<const uint8_t> retry_tag;        // Retry only
  std::vector<uint32_t> supported_versions;  // Version Negotiation only
  size_t pn_offset = 0;      // where the protected packet number starts (Initial, 0-RTT,
                             // Handshake, short)
  size_t packet_length = 0;  // bytes of this packet; a datagram may hold more after it
};

extern const Error ErrMalformedHeader;  // "QUIC packet header malformed"

// Reads the header of the packet at the start of `datagram`. Short headers carry no length
// for their Destination Connection ID: the receiver knows the length it issued.
Result<PacketHeader> ParsePacketHeader(std::span<const uint8_t> datagram, size_t short_dcid_length);

// A long header of an Initial, 0-RTT or Handshake packet, with the packet number in clear, for
// PacketProtection::Seal. `payload_length` counts the payload and the AEAD tag.
std::vector<uint8_t> LongHeaderBytes(const VersionConstants& version, LongPacketType type,
                                     std::span<const uint8_t> dcid, std::span<const uint8_t> scid,
                                     std::span<const uint8_t> token, uint64_t packet_number,
                                     size_t pn_length, size_t payload_length);

std::vector<uint8_t> ShortHeaderBytes(std::span<const uint8_t> dcid, uint64_t packet_number,
                                      size_t pn_length, bool key_phase, bool spin = false);

// The answer to a packet of an unknown version: the connection IDs are the client's, swapped.
// `unused_bits` fills the seven bits a server may choose freely.
std::vector<uint8_t> VersionNegotiationPacket(std::span<const uint8_t> client_dcid,
                                              std::span<const uint8_t> client_scid,
                                              std::span<const uint32_t> versions,
                                              uint8_t unused_bits);

// A Retry with its integrity tag over the client's original Destination Connection ID.
std::vector<uint8_t> RetryPacket(const VersionConstants& version, std::span<const uint8_t> dcid,
                                 std::span<const uint8_t> scid, std::span<const uint8_t> token,
                                 std::span<const uint8_t> original_dcid, uint8_t unused_bits);

}  // namespace tarsel::transport::quic
