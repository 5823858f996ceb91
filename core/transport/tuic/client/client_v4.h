#pragma once
// The TUIC version 4 client (client_core.h): a shared token for authentication, a Response read
// for every Connect (at once, or at the first read with fast open), 32-bit association ids and
// no fragments.
#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "transport/tuic/client/client_core.h"
#include "transport/tuic/v4/udp_relay.h"

namespace tarsel::transport::tuic {

struct ClientOptionV4 {
  std::array<uint8_t, 32> Token{};
  v5::UdpRelayMode UdpRelayMode = v5::UdpRelayMode::kNative;
  // Zero: no limit on waiting for a Connect's Response.
  std::chrono::milliseconds RequestTimeout{8000};
  size_t MaxUdpRelayPacketSize = 1252;
  bool FastOpen = false;
  int64_t MaxOpenStreams = 90;
};

struct WireV4 {
  using Option = ClientOptionV4;
  using AssocId = uint32_t;
  using Packet = v4::Packet;
  // Packets are never fragmented: each is whole.
  struct Reassembler {
    std::optional<Packet> Feed(Packet p) { return p; }
  };

  static AssocId RandomAssociationId();
  static Result<std::vector<uint8_t>> EncodeAuthenticate(quic::QuicStreams& streams,
                                                         const Option& option);
  static std::vector<uint8_t> EncodeConnect(v4::Address addr) {
    return v4::Encode(v4::Connect{std::move(addr)});
  }
  static std::vector<uint8_t> EncodeDissociate(AssocId id) {
    return v4::Encode(v4::Dissociate{id});
  }
  static constexpr auto DecodePacket = v4::DecodePacket;
  static constexpr auto ReadPacket = v4::ReadPacket;
  static constexpr auto SendUdpPayload = &v4::SendUdpPayload;
  // The stream whose Response is checked before its first bytes are read: here, or at the
  // first read with fast open.
  static common::net::conn::Task<Result<common::net::conn::ConnPtr>> Connected(
      const common::net::conn::ConnPtr& conn, const Option& option);
};

extern template class ClientCore<WireV4>;
using ClientV4 = ClientCore<WireV4>;

}  // namespace tarsel::transport::tuic
