#pragma once
// The datagram connections of the Shadowsocks 2022 methods. Both carry plaintexts (address
// and payload) like the classic cipher packet connections, so the same address handling sits
// on top of them: ClientPacketConn sends to the server it was made for, ServerPacketConn
// answers each client in the session it opened. Datagrams that fail a check are dropped
// silently and the read waits for the next one.
#include "common/net/conn/packet_conn.h"
#include "transport/layer/layer_conn.h"
#include "transport/shadowsocks/ss2022/packet_codec.h"

namespace tarsel::transport::shadowsocks::ss2022 {

template <typename Codec>
class CodecPacketConn final : public layer::LayerPacketConn {
 public:
  CodecPacketConn(conn::PacketConnPtr inner, Codec codec)
      : LayerPacketConn(std::move(inner)), codec_(std::move(codec)) {}

  conn::Task<conn::ReadFromResult> ReadFrom(std::span<uint8_t> p) override;
  conn::Task<conn::PacketRead> WaitReadFrom() override;
  conn::Task<conn::IoResult> WriteTo(std::span<const uint8_t> p, const conn::Addr& addr) override;

 private:
  Codec codec_;
};

using ClientPacketConn = CodecPacketConn<ClientCodec>;
using ServerPacketConn = CodecPacketConn<ServerCodec>;

extern template class CodecPacketConn<ClientCodec>;
extern template class CodecPacketConn<ServerCodec>;

}  // namespace tarsel::transport::shadowsocks::ss2022
