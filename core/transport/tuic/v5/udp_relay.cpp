#include "transport/tuic/v5/udp_relay.h"

#include <openssl/rand.h>

#include "transport/quic/stream_conn.h"
#include "transport/tuic/v5/fragment.h"

namespace tarsel::transport::tuic::v5 {

namespace nc = common::net::conn;

const Error kErrPayloadTooLarge = Error::New("tuic: UDP payload larger than 65535 bytes");

namespace {

uint16_t RandomPacketId() {
  uint16_t id = 0;
  RAND_bytes(reinterpret_cast<unsigned char*>(&id), sizeof(id));
  return id;
}

nc::Task<Error> SendFragments(quic::QuicStreams& streams, const Packet& whole,
                              size_t fragment_size) {
  Result<std::vector<std::vector<uint8_t>>> frags = EncodeFragments(whole, fragment_size);
  if (!frags) co_return frags.error();
  for (const auto& f : *frags) {
    Error err = co_await streams.SendDatagram(f);
    if (err) co_return err;
  }
  co_return Error{};
}

}  // namespace

nc::Task<Error> SendUdpPayload(quic::QuicStreams& streams, UdpRelayMode mode, uint16_t assoc_id,
                               const Address& addr, std::span<const uint8_t> payload,
                               size_t max_relay_packet_size) {
  if (payload.size() > kMaxPacketData) co_return kErrPayloadTooLarge;
  Packet p;
  p.assoc_id = assoc_id;
  p.pkt_id = RandomPacketId();
  p.addr = addr;
  p.data.assign(payload.begin(), payload.end());
  if (mode == UdpRelayMode::kNative) {
    // What a datagram frame takes now; a smaller path than configured fragments further.
    const size_t room = co_await streams.MaxDatagramPayload();
    if (payload.size() > max_relay_packet_size) {
      Error err = co_await SendFragments(streams, p, max_relay_packet_size);
      co_return err;
    }
    if (p.BytesLen() <= room || room <= kPacketOverheadBytes) {
      const std::vector<uint8_t> whole = Encode(p);
      Error err = co_await streams.SendDatagram(whole);
      co_return err;
    }
    Error err = co_await SendFragments(streams, p, room - kPacketOverheadBytes);
    co_return err;
  }
  Result<std::shared_ptr<quic::StreamConn>> uni = co_await streams.Open(false);
  if (!uni) co_return uni.error();
  const std::vector<uint8_t> bytes = Encode(p);
  nc::IoResult w = co_await (*uni)->Write(bytes);
  (*uni)->Close();
  co_return w.err;
}

}  // namespace tarsel::transport::tuic::v5
