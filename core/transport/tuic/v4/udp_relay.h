#pragma once
// Sending one UDP payload of a version 4 association: in native mode as one QUIC datagram (a
// payload over the relay packet size fails, nothing is fragmented), in quic mode as the whole
// content of a new unidirectional stream.
#include <cstdint>
#include <span>

#include "common/errors/errors.h"
#include "common/net/conn/conn.h"
#include "transport/quic/streams.h"
#include "transport/tuic/v4/command.h"
#include "transport/tuic/v5/udp_relay.h"

namespace tarsel::transport::tuic::v4 {

using v5::UdpRelayMode;

common::net::conn::Task<Error> SendUdpPayload(quic::QuicStreams& streams, UdpRelayMode mode,
                                              uint32_t assoc_id, const Address& addr,
                                              std::span<const uint8_t> payload,
                                              size_t max_relay_packet_size);

}  // namespace tarsel::transport::tuic::v4
