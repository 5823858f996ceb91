#pragma once
// The head every TUIC command starts with, version byte then type byte, and what versions 4
// and 5 do alike with it: decoding it from a datagram, reading it from a stream, reading or
// decoding a whole command as head then body with a version's body decoder, and writing it with
// the big-endian integers of the bodies.
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "common/errors/result.h"
#include "common/net/conn/conn.h"
#include "common/net/conn/errors.h"
#include "common/strfmt/sprintf.h"
#include "transport/socks5/read_addr.h"
#include "transport/tuic/v5/decoded.h"

namespace tarsel::transport::tuic::v5 {

// The command types, the same in both versions (version 4 adds the Response).
inline constexpr uint8_t kAuthenticate = 0x00;
inline constexpr uint8_t kConnect = 0x01;
inline constexpr uint8_t kPacket = 0x02;
inline constexpr uint8_t kDissociate = 0x03;
inline constexpr uint8_t kHeartbeat = 0x04;

template <uint8_t Version>
struct BasicCommandHead {
  uint8_t ver = Version;
  uint8_t type = 0;
};

// A datagram's head: the end of the stream when there are no bytes, kErrShortDatagram for one.
template <class Head>
Result<Head> DecodeHead(std::span<const uint8_t> bytes) {
  if (bytes.size() < 2) return bytes.empty() ? common::net::conn::kEOF : kErrShortDatagram;
  return Head{bytes[0], bytes[1]};
}

template <class Head>
common::net::conn::Task<Result<Head>> ReadHead(common::net::conn::Conn& c) {
  uint8_t b[2];
  Error err = co_await socks5::ReadFull(c, b);
  if (err) co_return err;
  co_return Head{b[0], b[1]};
}

// What a version's body decoder (Decoded<T> DecodeXWithHead(Head, body)) decodes, and after
// which head.
template <class F>
struct BodyDecoderOf;
template <class T, class Head>
struct BodyDecoderOf<Decoded<T> (*)(Head, std::span<const uint8_t>)> {
  using Value = T;
  using HeadType = Head;
};

// The body `Decode` decodes for a head already read, from a stream: exactly its bytes.
template <auto Decode, class D = BodyDecoderOf<decltype(Decode)>>
common::net::conn::Task<Result<typename D::Value>> ReadWithHead(typename D::HeadType h,
                                                                common::net::conn::Conn& c) {
  return ReadDecoded<typename D::Value>(
      c, [h](std::span<const uint8_t> body) { return Decode(h, body); });
}

// A whole command from a stream: its head, then the body `Decode` decodes for that head.
template <auto Decode, class D = BodyDecoderOf<decltype(Decode)>>
common::net::conn::Task<Result<typename D::Value>> ReadCommand(common::net::conn::Conn& c) {
  Result<typename D::HeadType> h = co_await ReadHead<typename D::HeadType>(c);
  if (!h) co_return h.error();
  co_return co_await ReadWithHead<Decode>(*h, c);
}

// A whole datagram that must hold the command `Decode` decodes (bytes after it are ignored).
template <auto Decode, class D = BodyDecoderOf<decltype(Decode)>>
Result<typename D::Value> DecodeCommand(std::span<const uint8_t> datagram) {
  Result<typename D::HeadType> h = DecodeHead<typename D::HeadType>(datagram);
  if (!h) return h.error();
  return DecodeAll<typename D::Value>(
      datagram.subspan(2), [&](std::span<const uint8_t> body) { return Decode(*h, body); });
}

// What a body decoder fails with for a head of another type, given that type's text.
inline Error WrongCommandType(const std::string& type_text) {
  return Errorf("error command type: %s", type_text);
}

inline void AppendHead(std::vector<uint8_t>& out, uint8_t version, uint8_t type) {
  out.push_back(version);
  out.push_back(type);
}

// A whole command as bytes, by the version's AppendTo for its type.
template <class C>
std::vector<uint8_t> Encode(const C& c) {
  std::vector<uint8_t> out;
  AppendTo(out, c);
  return out;
}

inline void AppendU16(std::vector<uint8_t>& out, uint16_t v) {
  out.push_back(static_cast<uint8_t>(v >> 8));
  out.push_back(static_cast<uint8_t>(v));
}

}  // namespace tarsel::transport::tuic::v5
