#include "transport/mkcp/packet_header.h"

#include <cctype>
#include <random>
#include <string>

#include "transport/hysteria/wechat_video_header.h"

namespace tarsel::transport::mkcp {

namespace {

uint16_t RandomStart() {
  thread_local std::mt19937 generator{std::random_device{}()};
  return static_cast<uint16_t>(generator() >> 16);
}

void StoreBE16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v >> 8);
  p[1] = static_cast<uint8_t>(v);
}

}  // namespace

PacketHeader PacketHeader::New(std::string_view name) {
  std::string lower(name);
  for (char& c : lower)
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  Kind kind = Kind::kNone;
  if (lower == "srtp") kind = Kind::kSrtp;
  if (lower == "utp") kind = Kind::kUtp;
  if (lower == "wechat-video" || lower == "wechat") kind = Kind::kWeChatVideo;
  if (lower == "dtls") kind = Kind::kDtls;
  if (lower == "wireguard") kind = Kind::kWireGuard;
  return PacketHeader(kind, RandomStart());
}

PacketHeader::PacketHeader(Kind kind, uint16_t random_start) : kind_(kind) {
  if (kind == Kind::kWeChatVideo)
    number32_ = random_start;
  else
    number16_ = random_start;
}

size_t PacketHeader::Size() const {
  switch (kind_) {
    case Kind::kSrtp:
    case Kind::kUtp:
    case Kind::kWireGuard:
      return 4;
    case Kind::kWeChatVideo:
    case Kind::kDtls:
      return 13;
    case Kind::kNone:
      break;
  }
  return 0;
}

void PacketHeader::Serialize(uint8_t* out) {
  switch (kind_) {
    case Kind::kSrtp:
      ++number16_;
      StoreBE16(out, 0xb5e8);
      StoreBE16(out + 2, number16_);
      break;
    case Kind::kUtp:
      StoreBE16(out, number16_);
      out[2] = 1;
      out[3] = 0;
      break;
    case Kind::kWeChatVideo:
      ++number32_;
      hysteria::WriteWeChatVideoHeader(number32_, out);
      break;
    case Kind::kDtls:
      out[0] = 0x17;
      out[1] = 0xfe;
      out[2] = 0xfd;
      StoreBE16(out + 3, number16_);
      out[5] = 0;
      out[6] = 0;
      StoreBE16(out + 7, static_cast<uint16_t>(number32_ >> 16));
      StoreBE16(out + 9, static_cast<uint16_t>(number32_));
      StoreBE16(out + 11, dtls_length_);
      ++number32_;
      dtls_length_ += 17;
      if (dtls_length_ > 100) dtls_length_ -= 50;
      break;
    case Kind::kWireGuard:
      out[0] = 4;
      out[1] = 0;
      out[2] = 0;
      out[3] = 0;
      break;
    case Kind::kNone:
      break;
  }
}

}  // namespace tarsel::transport::mkcp
