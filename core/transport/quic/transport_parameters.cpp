/*
 * Translates QUIC transport parameters between a struct and their wire form, a run of ID, length
 * and value entries. Plain integers go through one table that pairs an ID with a struct field and
 * its allowed range; the rest have their own cases in the decoder. Encoding leaves out values
 * equal to their defaults, and decoding starts from a default struct, so the two agree on what
 * absence means. The last two functions pick out and compare the limits that matter when a client
 * sends 0-RTT data under remembered parameters.
 */
#include "transport/quic/transport_parameters.h"

#include <algorithm>
#include <set>

#include "transport/quic/packet_header.h"
#include "transport/quic/transport_error.h"
#include "transport/quic/wire.h"

namespace tarsel::transport::quic {

namespace {

// The enum is unscoped on purpose of use: its values compare directly with the 64-bit IDs read
// from the wire, which may also be IDs not listed here.
enum Id : uint64_t {
  kOriginalDestinationConnectionId = 0x00,
  kMaxIdleTimeout = 0x01,
  kStatelessResetToken = 0x02,
  kMaxUdpPayloadSize = 0x03,
  kInitialMaxData = 0x04,
  kInitialMaxStreamDataBidiLocal = 0x05,
  kInitialMaxStreamDataBidiRemote = 0x06,
  kInitialMaxStreamDataUni = 0x07,
  kInitialMaxStreamsBidi = 0x08,
  kInitialMaxStreamsUni = 0x09,
  kAckDelayExponent = 0x0a,
  kMaxAckDelay = 0x0b,
  kDisableActiveMigration = 0x0c,
  kPreferredAddress = 0x0d,
  kActiveConnectionIdLimit = 0x0e,
  kInitialSourceConnectionId = 0x0f,
  kRetrySourceConnectionId = 0x10,
  kVersionInformation = 0x11,
  kMaxDatagramFrameSize = 0x20,
};

constexpr uint64_t kMaxAckDelayExponent = 20;
// This bound is exclusive, unlike the exponent's above, so the table subtracts one and accepts at
// most 16383.
constexpr uint64_t kMaxAckDelayLimit = uint64_t{1} << 14;
constexpr uint64_t kMinUdpPayloadSize = 1200;

// The parameters that are one integer, with the range a received value must be in.
struct IntegerParameter {
  Id id;
  uint64_t TransportParameters::*field;
  uint64_t min = 0;
  uint64_t max = kMaxVarint;
};

// A connection ID limit of 1 or a UDP payload size of 1199 is refused by these ranges. The
// DATAGRAM frame size is not in the table because its field is optional, not a plain integer.
constexpr IntegerParameter kIntegerParameters[] = {
    {kMaxIdleTimeout, &TransportParameters::max_idle_timeout_ms},
    {kMaxUdpPayloadSize, &TransportParameters::max_udp_payload_size, kMinUdpPayloadSize},
    {kInitialMaxData, &TransportParameters::initial_max_data},
    {kInitialMaxStreamDataBidiLocal, &TransportParameters::initial_max_stream_data_bidi_local},
    {kInitialMaxStreamDataBidiRemote, &TransportParameters::initial_max_stream_data_bidi_remote},
    {kInitialMaxStreamDataUni, &TransportParameters::initial_max_stream_data_uni},
    {kInitialMaxStreamsBidi, &TransportParameters::initial_max_streams_bidi, 0, kMaxStreamCount},
    {kInitialMaxStreamsUni, &TransportParameters::initial_max_streams_uni, 0, kMaxStreamCount},
    {kAckDelayExponent, &TransportParameters::ack_delay_exponent, 0, kMaxAckDelayExponent},
    {kMaxAckDelay, &TransportParameters::max_ack_delay_ms, 0, kMaxAckDelayLimit - 1},
    {kActiveConnectionIdLimit, &TransportParameters::active_connection_id_limit, 2},
};

// Null means the ID is not a table integer, and the decoder then goes on to its switch.
const IntegerParameter* FindIntegerParameter(uint64_t id) {
  const auto it = std::ranges::find(kIntegerParameters, id, &IntegerParameter::id);
  return it == std::end(kIntegerParameters) ? nullptr : it;
}

// The length written is that of the encoded value. An idle time-out of 30000 needs a four-byte
// varint, so the entry is 01 04 80 00 75 30.
void AppendInteger(std::vector<uint8_t>& out, Id id, uint64_t value) {
  AppendVarint(out, id);
  AppendVarint(out, VarintLength(value));
  AppendVarint(out, value);
}

void AppendBlob(std::vector<uint8_t>& out, Id id, std::span<const uint8_t> value) {
  AppendVarint(out, id);
  AppendVarint(out, value.size());
  AppendBytes(out, value);
}

// The integer must fill the value exactly: a one-byte varint inside a two-byte value leaves a byte
// over and is refused.
bool ReadInteger(std::span<const uint8_t> value, uint64_t& out) {
  WireReader r(value);
  return r.Varint(out) && r.Empty();
}

// An empty ID is valid and is stored as a present but empty vector, which differs from a parameter
// that was not sent.
bool ReadConnectionId(std::span<const uint8_t> value, std::optional<std::vector<uint8_t>>& out) {
  if (value.size() > kMaxConnectionIdLength) return false;
  out.emplace(value.begin(), value.end());
  return true;
}

bool ReadPreferredAddress(std::span<const uint8_t> value, PreferredAddress& out) {
  WireReader r(value);
  std::span<const uint8_t> v4, port4, v6, port6, cid, token;
  // The fields have to be read in wire order, and nothing may be left over. With an eight-byte
  // connection ID the value is 4 + 2 + 16 + 2 + 1 + 8 + 16 = 49 bytes long.
  if (!r.Bytes(4, v4) || !r.Bytes(2, port4) || !r.Bytes(16, v6) || !r.Bytes(2, port6) ||
      !r.ShortBytes(cid) || !r.Bytes(16, token) || !r.Empty()) {
    return false;
  }
  // A server moving its clients to a new address must give them a connection ID to use there.
  if (cid.empty() || cid.size() > kMaxConnectionIdLength) return false;
  std::copy(v4.begin(), v4.end(), out.ipv4.begin());
  // Ports are big-endian: the bytes 01 bb give 0x01bb, which is 443.
  out.ipv4_port = static_cast<uint16_t>((port4[0] << 8) | port4[1]);
  std::copy(v6.begin(), v6.end(), out.ipv6.begin());
  out.ipv6_port = static_cast<uint16_t>((port6[0] << 8) | port6[1]);
  out.connection_id.assign(cid.begin(), cid.end());
  std::copy(token.begin(), token.end(), out.stateless_reset_token.begin());
  return true;
}

}  // namespace

std::vector<uint8_t> EncodeTransportParameters(const TransportParameters& p) {
  const TransportParameters defaults;
  std::vector<uint8_t> out;
  if (p.original_destination_connection_id) {
    AppendBlob(out, kOriginalDestinationConnectionId, *p.original_destination_connection_id);
  }
  auto integer = [&](Id id, uint64_t value, uint64_t default_value) {
    // A value equal to the default costs no bytes, because the receiver assumes it anyway.
    if (value != default_value) AppendInteger(out, id, value);
  };
  integer(kMaxIdleTimeout, p.max_idle_timeout_ms, defaults.max_idle_timeout_ms);
  if (p.stateless_reset_token) AppendBlob(out, kStatelessResetToken, *p.stateless_reset_token);
  integer(kMaxUdpPayloadSize, p.max_udp_payload_size, defaults.max_udp_payload_size);
  // In QUIC an absent data or stream limit means zero, so a zero limit is simply not written.
  integer(kInitialMaxData, p.initial_max_data, 0);
  integer(kInitialMaxStreamDataBidiLocal, p.initial_max_stream_data_bidi_local, 0);
  integer(kInitialMaxStreamDataBidiRemote, p.initial_max_stream_data_bidi_remote, 0);
  integer(kInitialMaxStreamDataUni, p.initial_max_stream_data_uni, 0);
  integer(kInitialMaxStreamsBidi, p.initial_max_streams_bidi, 0);
  integer(kInitialMaxStreamsUni, p.initial_max_streams_uni, 0);
  integer(kAckDelayExponent, p.ack_delay_exponent, defaults.ack_delay_exponent);
  integer(kMaxAckDelay, p.max_ack_delay_ms, defaults.max_ack_delay_ms);
  // The parameter is a flag: its presence is the message and its value has no bytes.
  if (p.disable_active_migration) AppendBlob(out, kDisableActiveMigration, {});
  if (p.preferred_address) {
    const PreferredAddress& a = *p.preferred_address;
    std::vector<uint8_t> v;
    AppendBytes(v, a.ipv4);
    v.push_back(static_cast<uint8_t>(a.ipv4_port >> 8));
    v.push_back(static_cast<uint8_t>(a.ipv4_port));
    AppendBytes(v, a.ipv6);
    v.push_back(static_cast<uint8_t>(a.ipv6_port >> 8));
    v.push_back(static_cast<uint8_t>(a.ipv6_port));
    // The length takes one byte, and the decoder refuses an ID that is empty or longer than
    // kMaxConnectionIdLength, so the caller has to supply one within that range.
    v.push_back(static_cast<uint8_t>(a.connection_id.size()));
    AppendBytes(v, a.connection_id);
    AppendBytes(v, a.stateless_reset_token);
    AppendBlob(out, kPreferredAddress, v);
  }
  integer(kActiveConnectionIdLimit, p.active_connection_id_limit,
          defaults.active_connection_id_limit);
  if (p.initial_source_connection_id) {
    AppendBlob(out, kInitialSourceConnectionId, *p.initial_source_connection_id);
  }
  if (p.retry_source_connection_id) {
    AppendBlob(out, kRetrySourceConnectionId, *p.retry_source_connection_id);
  }
  // An optional integer is written whenever it is set, even at zero, unlike those that pass
  // through the lambda above.
  if (p.max_datagram_frame_size)
    AppendInteger(out, kMaxDatagramFrameSize, *p.max_datagram_frame_size);
  if (p.version_information) {
    std::vector<uint8_t> v;
    // The chosen version comes first and the available ones follow, four bytes apiece, with no
    // count: the decoder works out the number from the value's length.
    AppendUint32(v, p.version_information->chosen_version);
    for (uint32_t version : p.version_information->available_versions)
      AppendUint32(v, version);
    AppendBlob(out, kVersionInformation, v);
  }
  return out;
}

Result<TransportParameters> DecodeTransportParameters(std::span<const uint8_t> encoded,
                                                      Perspective sender) {
  // Parameters the peer leaves out keep these defaults. Some fields are filled in before their
  // checks finish, which does no harm as a failure returns the error and drops the whole struct.
  TransportParameters p;
  std::set<uint64_t> seen;
  WireReader r(encoded);
  while (!r.Empty()) {
    uint64_t id;
    std::span<const uint8_t> value;
    if (!r.Varint(id) || !r.VarintBytes(value)) return ErrTransportParameter;
    // Unknown IDs are remembered too, so a repeated parameter is an error even when its content
    // would be ignored.
    if (!seen.insert(id).second) return ErrTransportParameter;
    const bool server_only = id == kOriginalDestinationConnectionId || id == kStatelessResetToken ||
                             id == kPreferredAddress || id == kRetrySourceConnectionId;
    // These four parameters may come from a server alone; a client that sends one fails the
    // decoding, whatever the value holds.
    if (server_only && sender == Perspective::kClient) return ErrTransportParameter;
    bool ok = true;
    if (const IntegerParameter* integer = FindIntegerParameter(id)) {
      uint64_t& field = p.*integer->field;
      if (!ReadInteger(value, field) || field < integer->min || field > integer->max)
        return ErrTransportParameter;
      continue;
    }
    switch (id) {
      case kOriginalDestinationConnectionId:
        ok = ReadConnectionId(value, p.original_destination_connection_id);
        break;
      case kStatelessResetToken:
        ok = value.size() == 16;
        if (ok) {
          p.stateless_reset_token.emplace();
          std::copy(value.begin(), value.end(), p.stateless_reset_token->begin());
        }
        break;
      case kDisableActiveMigration:
        ok = value.empty();
        p.disable_active_migration = true;
        break;
      case kPreferredAddress:
        p.preferred_address.emplace();
        ok = ReadPreferredAddress(value, *p.preferred_address);
        break;
      case kInitialSourceConnectionId:
        ok = ReadConnectionId(value, p.initial_source_connection_id);
        break;
      case kRetrySourceConnectionId:
        ok = ReadConnectionId(value, p.retry_source_connection_id);
        break;
      case kMaxDatagramFrameSize: {
        uint64_t size;
        ok = ReadInteger(value, size);
        p.max_datagram_frame_size = size;
        break;
      }
      case kVersionInformation: {
        // With a non-empty multiple of four, the first read below must succeed and the loop ends
        // exactly at the last byte. A value of 12 bytes gives the chosen version and two available
        // ones; four bytes give an empty list, which is accepted.
        ok = !value.empty() && value.size() % 4 == 0;
        if (!ok) break;
        WireReader v(value);
        VersionInformation info;
        v.Uint32(info.chosen_version);
        uint32_t version;
        while (v.Uint32(version))
          info.available_versions.push_back(version);
        // Zero is no version: a zero anywhere is a malformed parameter.
        ok = info.chosen_version != 0 &&
             std::find(info.available_versions.begin(), info.available_versions.end(), 0u) ==
                 info.available_versions.end();
        p.version_information = std::move(info);
        break;
      }
      default:
        break;  // unknown and reserved parameters are ignored
    }
    if (!ok) return ErrTransportParameter;
  }
  return p;
}

namespace {

// The limits a client keeps for 0-RTT and a server may not lower, besides the DATAGRAM frame
// size (which may also be absent).
constexpr uint64_t TransportParameters::*kZeroRttLimits[] = {
    &TransportParameters::active_connection_id_limit,
    &TransportParameters::initial_max_data,
    &TransportParameters::initial_max_stream_data_bidi_local,
    &TransportParameters::initial_max_stream_data_bidi_remote,
    &TransportParameters::initial_max_stream_data_uni,
    &TransportParameters::initial_max_streams_bidi,
    &TransportParameters::initial_max_streams_uni,
};

}  // namespace

// Fields outside the list go back to their defaults, so that a client does not carry over values
// such as connection IDs or the reset token from the earlier connection.
TransportParameters ZeroRttLimits(const TransportParameters& remembered) {
  TransportParameters p;
  for (uint64_t TransportParameters::*limit : kZeroRttLimits)
    p.*limit = remembered.*limit;
  p.max_datagram_frame_size = remembered.max_datagram_frame_size;
  return p;
}

bool KeepsZeroRttLimits(const TransportParameters& remembered, const TransportParameters& now) {
  // If no DATAGRAM size was remembered, the server may now send one or none. If one was, it must
  // be present again and no smaller.
  if (remembered.max_datagram_frame_size &&
      (!now.max_datagram_frame_size ||
       *now.max_datagram_frame_size < *remembered.max_datagram_frame_size))
    return false;
  // Limits may stay or grow but not shrink: data already sent under a remembered limit of 1000
  // could exceed a new one of 900.
  return std::ranges::all_of(kZeroRttLimits, [&](uint64_t TransportParameters::*limit) {
    return now.*limit >= remembered.*limit;
  });
}

}  // namespace tarsel::transport::quic
