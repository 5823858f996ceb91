#pragma once
// Decoding from the front of a byte range, shared by datagrams (all bytes at hand) and streams
// (bytes read as they are needed). A decoder looks at what it has and says one of three things:
// here is the value, I need this many bytes in total before I can go on, or this is malformed.
// Reading a stream then takes exactly the bytes a command occupies, so what follows a Connect
// (the proxied data) stays in the stream.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "common/errors/result.h"
#include "common/net/conn/conn.h"
#include "transport/socks5/read_addr.h"

namespace tarsel::transport::tuic::v5 {

// The end of a datagram that is shorter than the command it starts.
extern const Error kErrShortDatagram;  // "unexpected EOF"

template <class T>
struct Decoded {
  std::optional<T> value;  // set when complete
  size_t used = 0;         // bytes the value occupies, when complete
  size_t need = 0;         // when incomplete: bytes needed in total before going on
  Error err;               // malformed

  static Decoded Done(T v, size_t used) { return {std::move(v), used, 0, {}}; }
  static Decoded Need(size_t total) { return {std::nullopt, 0, total, {}}; }
  static Decoded Fail(Error e) { return {std::nullopt, 0, 0, std::move(e)}; }
};

// Reads exactly the bytes `decode` asks for and returns its value. A stream that ends early
// fails with the read error ("unexpected EOF" after part of a command, else the end of stream).
template <class T, class Decode>
common::net::conn::Task<Result<T>> ReadDecoded(common::net::conn::Conn& c, Decode decode) {
  std::vector<uint8_t> buf;
  for (;;) {
    Decoded<T> d = decode(std::span<const uint8_t>(buf));
    if (d.err) co_return d.err;
    if (d.value) co_return std::move(*d.value);
    const size_t have = buf.size();
    if (d.need <= have) co_return kErrShortDatagram;  // a decoder that asks for nothing new
    buf.resize(d.need);
    Error err = co_await socks5::ReadFull(c, std::span<uint8_t>(buf).subspan(have));
    if (err) co_return err;
  }
}

// Decodes a whole datagram: complete or kErrShortDatagram.
template <class T, class Decode>
Result<T> DecodeAll(std::span<const uint8_t> bytes, Decode decode) {
  Decoded<T> d = decode(bytes);
  if (d.err) return d.err;
  if (!d.value) return kErrShortDatagram;
  return std::move(*d.value);
}

}  // namespace tarsel::transport::tuic::v5
