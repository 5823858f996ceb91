#pragma once
// The "wechat-video" carrier: every QUIC packet (XPlus-obfuscated when a key is set) travels
// behind a 13-byte video-call header with a growing sequence number. The header of received
// datagrams is not checked; one of 13 bytes or fewer reads as an empty packet.
#include <memory>
#include <optional>

#include "common/net/conn/packet_conn.h"
#include "transport/hysteria/wechat_video_header.h"
#include "transport/hysteria/xplus.h"
#include "transport/layer/layer_conn.h"

namespace tarsel::transport::hysteria {

class WeChatVideoPacketConn final : public layer::LayerPacketConn {
 public:
  static constexpr size_t kHeaderLength = kWeChatVideoHeaderLength;
  // `key` empty: the packets go unobfuscated behind the header.
  WeChatVideoPacketConn(nc::PacketConnPtr inner, std::string key);

  nc::Task<nc::ReadFromResult> ReadFrom(std::span<uint8_t> p) override;
  nc::Task<nc::IoResult> WriteTo(std::span<const uint8_t> p, const nc::Addr& addr) override;

  uint32_t NextSequence() const { return sequence_; }

 private:
  std::optional<XPlus> xplus_;
  uint32_t sequence_;
};

}  // namespace tarsel::transport::hysteria
