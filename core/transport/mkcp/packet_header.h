#pragma once
// Camouflage headers: a few bytes before each datagram that make it look like another UDP
// protocol (SRTP, uTP, a video call, DTLS, WireGuard). They carry no information; the reader
// only skips them. Each object keeps its own counters and random start values.
#include <cstdint>
#include <string_view>

namespace tarsel::transport::mkcp {

class PacketHeader {
 public:
  enum class Kind { kNone, kSrtp, kUtp, kWeChatVideo, kDtls, kWireGuard };

  // Picks the header by its name, compared after lowering its case; unknown names and ""
  // select none.
  static PacketHeader New(std::string_view name);
  // Fixed start values, for tests.
  PacketHeader(Kind kind, uint16_t random_start);

  Kind kind() const { return kind_; }
  size_t Size() const;
  // Writes Size() bytes for the next datagram and advances the counters.
  void Serialize(uint8_t* out);

 private:
  Kind kind_;
  uint16_t number16_ = 0;  // srtp number, utp connection id, dtls epoch
  uint32_t number32_ = 0;  // wechat sequence, dtls sequence
  uint16_t dtls_length_ = 17;
};

}  // namespace tarsel::transport::mkcp
