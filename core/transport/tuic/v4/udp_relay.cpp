/*
 * Encodes one UDP payload as a version 4 Packet and sends it by the chosen mode. Size checks come
 * first, so an oversized payload fails before anything is copied or a stream is opened.
 */
#include "transport/tuic/v4/udp_relay.h"

#include "common/strfmt/sprintf.h"
#include "transport/quic/stream_conn.h"

namespace tarsel::transport::tuic::v4 {

namespace nc = common::net::conn;

nc::Task<Error> SendUdpPayload(quic::QuicStreams& streams, UdpRelayMode mode, uint32_t assoc_id,
                               const Address& addr, std::span<const uint8_t> payload,
                               size_t max_relay_packet_size) {
  // LEN has two bytes: a larger payload cannot be described in either mode.
  if (payload.size() > 65535) co_return v5::kErrPayloadTooLarge;
  // The limit is compared with the payload alone. Encoding adds 8 bytes and the address, so 1200
  // bytes to an IPv4 target become a datagram of 1215.
  if (mode == UdpRelayMode::kNative && payload.size() > max_relay_packet_size)
    co_return Errorf("QUIC datagram too large (max %d)", int(max_relay_packet_size));
  Packet p;
  p.assoc_id = assoc_id;
  p.addr = addr;
  p.data.assign(payload.begin(), payload.end());
  // A local of the coroutine, so the encoded bytes outlive the suspensions below.
  const std::vector<uint8_t> bytes = Encode(p);
  if (mode == UdpRelayMode::kNative) co_return co_await streams.SendDatagram(bytes);
  Result<std::shared_ptr<quic::StreamConn>> uni = co_await streams.Open(false);
  if (!uni) co_return uni.error();
  // The stream is closed whether or not the write succeeded, and the write's error is what the
  // caller gets.
  nc::IoResult w = co_await (*uni)->Write(bytes);
  (*uni)->Close();
  co_return w.err;
}

}  // namespace tarsel::transport::tuic::v4
