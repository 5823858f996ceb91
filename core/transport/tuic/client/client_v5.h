#pragma once
// The TUIC version 5 client (client_core.h): authenticated with the exporter token of the
// connection, 16-bit association ids, UDP packets fragmented to the relay packet size.
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "transport/tuic/client/client_core.h"
#include "transport/tuic/v5/fragment.h"
#include "transport/tuic/v5/token.h"
#include "transport/tuic/v5/udp_relay.h"

namespace tarsel::transport::tuic {

struct ClientOptionV5 {
  v5::Uuid Uuid{};
  std::string Password;
  v5::UdpRelayMode UdpRelayMode = v5::UdpRelayMode::kNative;
  size_t MaxUdpRelayPacketSize = v5::kMaxFragmentPayload;
  int64_t MaxOpenStreams = 90;
};

struct WireV5 {
  using Option = ClientOptionV5;
  using AssocId = uint16_t;
  using Packet = v5::Packet;
  using Reassembler = v5::DeFragger;

  // 0 to 65,534.
  static AssocId RandomAssociationId();
  // Fails when the connection has no exporter yet (the dial returns established ones).
  static Result<std::vector<uint8_t>> EncodeAuthenticate(quic::QuicStreams& streams,
                                                         const Option& option);
  static std::vector<uint8_t> EncodeConnect(v5::Address addr) {
    return v5::Encode(v5::Connect{std::move(addr)});
  }
  static std::vector<uint8_t> EncodeDissociate(AssocId id) {
    return v5::Encode(v5::Dissociate{id});
  }
  static constexpr auto DecodePacket = v5::DecodePacket;
  static constexpr auto ReadPacket = v5::ReadPacket;
  static constexpr auto SendUdpPayload = &v5::SendUdpPayload;
  // A Connect is not answered: the stream is the proxied connection at once.
  static common::net::conn::Task<Result<common::net::conn::ConnPtr>> Connected(
      const common::net::conn::ConnPtr& conn, const Option& option);
};

extern template class ClientCore<WireV5>;
using ClientV5 = ClientCore<WireV5>;

}  // namespace tarsel::transport::tuic
