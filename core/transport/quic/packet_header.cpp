/*
 * Reads the unprotected part of a packet's header and builds headers byte by byte. Reading
 * branches on the top bit of the first byte: long headers go through ParseLong, whose exits depend
 * on version and type, while short headers need the DCID length from the caller. The parsed byte
 * strings are views, so the datagram's storage must outlive the PacketHeader. Long and short
 * header builders write the packet number in clear, in the field order the reader expects.
 */
#include "transport/quic/packet_header.h"

#include "transport/quic/retry_integrity.h"
#include "transport/quic/wire.h"

namespace tarsel::transport::quic {

const Error ErrMalformedHeader = Error::New("QUIC packet header malformed");

namespace {

constexpr uint8_t kLongForm = 0x80;
constexpr uint8_t kFixedBit = 0x40;

Result<PacketHeader> ParseLong(std::span<const uint8_t> datagram) {
  WireReader r(datagram);
  PacketHeader h;
  h.form = HeaderForm::kLong;
  uint8_t first;
  // The read cannot fail, since ParsePacketHeader has already refused an empty datagram.
  r.Byte(first);
  if (!r.Uint32(h.version)) return ErrMalformedHeader;
  // Connection IDs of unknown versions may be up to 255 bytes; they are read so that Version
  // Negotiation can echo them.
  if (!r.ShortBytes(h.dcid) || !r.ShortBytes(h.scid)) return ErrMalformedHeader;
  // Tested before the fixed bit, because a Version Negotiation packet may carry any value in the
  // other seven bits.
  if (h.version == 0) {
    h.form = HeaderForm::kVersionNegotiation;
    // With a non-empty multiple of four left, the loop below stops exactly at the end, without a
    // partial version.
    if (r.Left() == 0 || r.Left() % 4 != 0) return ErrMalformedHeader;
    uint32_t v;
    while (r.Uint32(v))
      h.supported_versions.push_back(v);
    h.packet_length = datagram.size();
    return h;
  }
  const VersionConstants* version = FindVersion(h.version);
  if (!version) {
    h.known_version = false;
    // The layout after the connection IDs is unknown here, so the packet claims the whole
    // datagram.
    h.packet_length = datagram.size();
    return h;
  }
  if (!(first & kFixedBit)) return ErrMalformedHeader;
  // The 20-byte limit waits until the version is known, so longer IDs still reach the two returns
  // above.
  if (h.dcid.size() > kMaxConnectionIdLength || h.scid.size() > kMaxConnectionIdLength) {
    return ErrMalformedHeader;
  }
  h.type = LongTypeFromBits(*version, static_cast<uint8_t>(first >> 4));
  if (h.type == LongPacketType::kRetry) {
    if (r.Left() < kRetryTagLength) return ErrMalformedHeader;
    r.Bytes(r.Left() - kRetryTagLength, h.token);
    r.Bytes(kRetryTagLength, h.retry_tag);
    h.packet_length = datagram.size();
    return h;
  }
  if (h.type == LongPacketType::kInitial && !r.VarintBytes(h.token)) return ErrMalformedHeader;
  uint64_t length;
  // The length covers packet number, payload and tag. Comparing it with the bytes left also keeps
  // the sum below within the datagram.
  if (!r.Varint(length) || length > r.Left()) return ErrMalformedHeader;
  h.pn_offset = r.Position();
  h.packet_length = h.pn_offset + length;
  return h;
}

}  // namespace

Result<PacketHeader> ParsePacketHeader(std::span<const uint8_t> datagram,
                                       size_t short_dcid_length) {
  if (datagram.empty()) return ErrMalformedHeader;
  if (datagram[0] & kLongForm) return ParseLong(datagram);
  if (!(datagram[0] & kFixedBit) || datagram.size() < 1 + short_dcid_length) {
    return ErrMalformedHeader;
  }
  PacketHeader h;
  h.form = HeaderForm::kShort;
  h.dcid = datagram.subspan(1, short_dcid_length);
  h.pn_offset = 1 + short_dcid_length;
  h.packet_length = datagram.size();
  return h;
}

namespace {

void AppendPacketNumber(std::vector<uint8_t>& out, uint64_t packet_number, size_t pn_length) {
  // Writes the low pn_length bytes, highest first: 0x1234 with length 2 gives 12 34, and higher
  // bytes are dropped.
  for (size_t i = pn_length; i-- > 0;)
    out.push_back(static_cast<uint8_t>(packet_number >> (8 * i)));
}

void AppendConnectionId(std::vector<uint8_t>& out, std::span<const uint8_t> id) {
  out.push_back(static_cast<uint8_t>(id.size()));
  AppendBytes(out, id);
}

}  // namespace

std::vector<uint8_t> LongHeaderBytes(const VersionConstants& version, LongPacketType type,
                                     std::span<const uint8_t> dcid, std::span<const uint8_t> scid,
                                     std::span<const uint8_t> token, uint64_t packet_number,
                                     size_t pn_length, size_t payload_length) {
  std::vector<uint8_t> out;
  // The two low bits hold pn_length - 1, so pn_length must be 1 to 4; zero would wrap and spoil
  // the bits above.
  out.push_back(static_cast<uint8_t>(kLongForm | kFixedBit | (LongTypeBits(version, type) << 4) |
                                     (pn_length - 1)));
  AppendUint32(out, version.version);
  AppendConnectionId(out, dcid);
  AppendConnectionId(out, scid);
  if (type == LongPacketType::kInitial) {
    AppendVarint(out, token.size());
    AppendBytes(out, token);
  }
  // For pn_length 4 and payload_length 1178 this writes 1182, as the two bytes 44 9e.
  AppendVarint(out, pn_length + payload_length);
  AppendPacketNumber(out, packet_number, pn_length);
  return out;
}

std::vector<uint8_t> ShortHeaderBytes(std::span<const uint8_t> dcid, uint64_t packet_number,
                                      size_t pn_length, bool key_phase, bool spin) {
  std::vector<uint8_t> out;
  out.push_back(static_cast<uint8_t>(kFixedBit | (spin ? 0x20 : 0) | (key_phase ? 0x04 : 0) |
                                     (pn_length - 1)));
  AppendBytes(out, dcid);
  AppendPacketNumber(out, packet_number, pn_length);
  return out;
}

std::vector<uint8_t> VersionNegotiationPacket(std::span<const uint8_t> client_dcid,
                                              std::span<const uint8_t> client_scid,
                                              std::span<const uint32_t> versions,
                                              uint8_t unused_bits) {
  std::vector<uint8_t> out;
  out.push_back(static_cast<uint8_t>(kLongForm | (unused_bits & 0x7f)));
  AppendUint32(out, 0);
  AppendConnectionId(out, client_scid);
  AppendConnectionId(out, client_dcid);
  for (uint32_t v : versions)
    AppendUint32(out, v);
  return out;
}

std::vector<uint8_t> RetryPacket(const VersionConstants& version, std::span<const uint8_t> dcid,
                                 std::span<const uint8_t> scid, std::span<const uint8_t> token,
                                 std::span<const uint8_t> original_dcid, uint8_t unused_bits) {
  std::vector<uint8_t> out;
  out.push_back(static_cast<uint8_t>(kLongForm | kFixedBit |
                                     (LongTypeBits(version, LongPacketType::kRetry) << 4) |
                                     (unused_bits & 0x0f)));
  AppendUint32(out, version.version);
  AppendConnectionId(out, dcid);
  AppendConnectionId(out, scid);
  AppendBytes(out, token);
  // The tag covers the bytes written so far, so it must be computed last, before AppendBytes
  // extends the packet.
  AppendBytes(out, RetryIntegrityTag(version, original_dcid, out));
  return out;
}

}  // namespace tarsel::transport::quic
