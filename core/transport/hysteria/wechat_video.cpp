#include "transport/hysteria/wechat_video.h"

#include <openssl/rand.h>

#include <cstring>

#include "log/log.h"
#include "transport/hysteria/wechat_video_header.h"

namespace tarsel::transport::hysteria {

WeChatVideoPacketConn::WeChatVideoPacketConn(nc::PacketConnPtr inner, std::string key)
    : LayerPacketConn(std::move(inner)) {
  if (!key.empty()) xplus_.emplace(std::move(key));
  uint16_t start = 0;
  RAND_bytes(reinterpret_cast<uint8_t*>(&start), sizeof start);
  sequence_ = start;
  log::Infoln("new wechat");
}

nc::Task<nc::ReadFromResult> WeChatVideoPacketConn::ReadFrom(std::span<uint8_t> p) {
  for (;;) {
    nc::PacketRead r = co_await inner_->WaitReadFrom();
    if (r.data.Len() <= kHeaderLength) co_return nc::ReadFromResult{0, r.addr, r.err};
    std::span<uint8_t> packet = r.data.Bytes().subspan(kHeaderLength);
    if (xplus_) {
      packet = xplus_->Deobfuscate(packet);
      if (packet.empty()) {
        if (r.err) co_return nc::ReadFromResult{0, r.addr, r.err};
        continue;
      }
    }
    const size_t n = std::min(p.size(), packet.size());
    std::memcpy(p.data(), packet.data(), n);
    co_return nc::ReadFromResult{n, r.addr, r.err};
  }
}

nc::Task<nc::IoResult> WeChatVideoPacketConn::WriteTo(std::span<const uint8_t> p,
                                                      const nc::Addr& addr) {
  std::vector<uint8_t> out(kWeChatVideoHeaderLength);
  WriteWeChatVideoHeader(sequence_, out.data());
  ++sequence_;
  if (xplus_) {
    const auto masked = xplus_->Obfuscate(p);
    out.insert(out.end(), masked.begin(), masked.end());
  } else {
    out.insert(out.end(), p.begin(), p.end());
  }
  nc::IoResult w = co_await inner_->WriteTo(out, addr);
  co_return nc::IoResult{w.err ? 0 : p.size(), w.err};
}

}  // namespace tarsel::transport::hysteria
