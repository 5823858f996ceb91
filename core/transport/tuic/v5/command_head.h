#pragma once
// The head every TUIC command starts with, version byte then type byte, and what versions 4
// and 5 do alike with it: decoding it from a datagram, reading it from a stream, reading a whole
// command as head then body, and writing it with the big-endian integers of the bodies.
#include <cstdint>
#include <span>
#include <vector>

#include "common/errors/result.h"
#include "common/net/conn/conn.h"
#include "common/net/conn/errors.h"
#include "transport/socks5/read_addr.h"
#include "transport/tuic/v5/decoded.h"

namespace tarsel::transport::tuic::v5 {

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

// A whole command from a stream: its head, then the body `read_body` reads for that head.
template <class T, class Head>
common::net::conn::Task<Result<T>> ReadCommand(
    common::net::conn::Conn& c,
    common::net::conn::Task<Result<T>> (*read_body)(Head, common::net::conn::Conn&)) {
  Result<Head> h = co_await ReadHead<Head>(c);
  if (!h) co_return h.error();
  co_return co_await read_body(*h, c);
}

inline void AppendHead(std::vector<uint8_t>& out, uint8_t version, uint8_t type) {
  out.push_back(version);
  out.push_back(type);
}

inline void AppendU16(std::vector<uint8_t>& out, uint16_t v) {
  out.push_back(static_cast<uint8_t>(v >> 8));
  out.push_back(static_cast<uint8_t>(v));
}

}  // namespace tarsel::transport::tuic::v5
