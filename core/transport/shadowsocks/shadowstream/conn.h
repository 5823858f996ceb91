#pragma once
// Conn: the Shadowsocks stream-cipher connection. Each direction is its IV followed by the data
// XORed with the keystream of that IV, without framing. It wraps a stream connection and is
// one; close, addresses and deadlines are the wrapped connection's. One read and one write may
// run at the same time.
#include <array>
#include <optional>
#include <vector>

#include "common/net/conn/conn.h"
#include "common/net/conn/copy.h"
#include "transport/layer/layer_conn.h"
#include "transport/shadowsocks/shadowstream/cipher.h"

namespace tarsel::transport::shadowsocks::shadowstream {

namespace conn = common::net::conn;

class Conn final : public layer::LayerConn {
 public:
  Conn(conn::ConnPtr inner, CipherPtr cipher);

  // The IV the writing direction starts with, drawn on the first call (before or after the
  // first write: the same IV either way).
  Result<std::vector<uint8_t>> ObtainWriteIV();
  // The peer's IV, read from the connection on the first call.
  conn::Task<Result<std::vector<uint8_t>>> ObtainReadIV();

  conn::Task<conn::IoResult> Read(std::span<uint8_t> p) override;
  // In pieces of at most 2048 bytes, one write each.
  conn::Task<conn::IoResult> Write(std::span<const uint8_t> p) override;
  conn::Task<conn::CopyResult> WriteTo(conn::Conn& dst);
  conn::Task<conn::CopyResult> ReadFrom(conn::Conn& src);

 private:
  static constexpr size_t kBufSize = 2048;

  conn::Task<Error> StartReading();
  conn::Task<Error> StartWriting();

  CipherPtr cipher_;
  std::vector<uint8_t> read_iv_;
  std::vector<uint8_t> write_iv_;
  KeyStreamPtr r_;
  KeyStreamPtr w_;
  std::array<uint8_t, kBufSize> rbuf_;
  std::array<uint8_t, kBufSize> wbuf_;
};

conn::ConnPtr NewConn(conn::ConnPtr c, CipherPtr cipher);

}  // namespace tarsel::transport::shadowsocks::shadowstream
