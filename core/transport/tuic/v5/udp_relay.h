#pragma once
// Sending one UDP payload of an association: in native mode as QUIC datagrams (fragmented
// when it is larger than the relay packet size, or than what the connection's datagram frames
// take now), in quic mode as the whole content of a new unidirectional stream.
#include <cstdint>
#include <random>
#include <span>

#include "common/errors/errors.h"
#include "common/net/conn/conn.h"
#include "transport/quic/streams.h"
#include "transport/tuic/v5/command.h"

namespace tarsel::transport::tuic::v5 {

// The configuration words are "quic" and "native"; anything but "quic" is native.
enum class UdpRelayMode : uint8_t { kQuic = 0, kNative = 1 };

extern const Error kErrPayloadTooLarge;  // "tuic: UDP payload larger than 65535 bytes"

// Sends `payload` to/from `addr` with a fresh random packet id.
common::net::conn::Task<Error> SendUdpPayload(quic::QuicStreams& streams, UdpRelayMode mode,
                                              uint16_t assoc_id, const Address& addr,
                                              std::span<const uint8_t> payload,
                                              size_t max_relay_packet_size);

}  // namespace tarsel::transport::tuic::v5
