#pragma once
// Conn: the Shadowsocks AEAD stream connection. It wraps a stream connection and is one; close,
// addresses and deadlines are the wrapped connection's. The writing direction starts with a
// random salt (a write of its own) at the first write; the reading direction reads the peer's
// salt at the first read. One read and one write may run at the same time. The relay hands
// whole directions to it (StreamMover), which move several chunks per read and write.
#include <optional>

#include "common/net/conn/copy.h"
#include "transport/shadowsocks/shadowaead/cipher.h"
#include "transport/shadowsocks/shadowaead/stream.h"

namespace tarsel::transport::shadowsocks::shadowaead {

class Conn final : public conn::Conn, public conn::StreamMover {
 public:
  Conn(conn::ConnPtr inner, CipherPtr cipher);

  conn::Executor get_executor() override { return inner_->get_executor(); }
  conn::Task<conn::IoResult> Read(std::span<uint8_t> p) override;
  conn::Task<conn::IoResult> Write(std::span<const uint8_t> p) override;
  // Copies all decrypted input to dst until the peer's stream ends (success) or fails.
  conn::Task<conn::CopyResult> WriteTo(conn::Conn& dst, conn::ByteCounter& moved) override;
  // Encrypts everything src gives until it ends; never sends a zero-length chunk.
  conn::Task<conn::CopyResult> ReadFrom(conn::Conn& src, conn::ByteCounter& moved) override;

  Error Close() override { return inner_->Close(); }
  conn::Addr LocalAddr() override { return inner_->LocalAddr(); }
  conn::Addr RemoteAddr() override { return inner_->RemoteAddr(); }
  Error SetDeadline(conn::Deadline t) override { return inner_->SetDeadline(t); }
  Error SetReadDeadline(conn::Deadline t) override { return inner_->SetReadDeadline(t); }
  Error SetWriteDeadline(conn::Deadline t) override { return inner_->SetWriteDeadline(t); }
  conn::Conn* Upstream() override { return inner_.get(); }

 private:
  conn::Task<Error> StartReading();
  conn::Task<Error> StartWriting();

  conn::ConnPtr inner_;
  CipherPtr cipher_;
  std::optional<Reader> r_;
  std::optional<Writer> w_;
};

conn::ConnPtr NewConn(conn::ConnPtr c, CipherPtr cipher);

}  // namespace tarsel::transport::shadowsocks::shadowaead
