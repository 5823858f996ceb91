#include "transport/shadowsocks/shadowaead/conn.h"

#include <array>

#include "transport/shadowsocks/crypto/errors.h"
#include "transport/shadowsocks/crypto/read_full.h"

namespace tarsel::transport::shadowsocks::shadowaead {

Conn::Conn(conn::ConnPtr inner, CipherPtr cipher)
    : inner_(std::move(inner)), cipher_(std::move(cipher)) {}

conn::ConnPtr NewConn(conn::ConnPtr c, CipherPtr cipher) {
  return std::make_shared<Conn>(std::move(c), std::move(cipher));
}

conn::Task<Error> Conn::StartReading() {
  std::array<uint8_t, 32> salt{};
  const std::span<uint8_t> s{salt.data(), cipher_->SaltSize()};
  conn::IoResult r = co_await crypto::ReadFull(*inner_, s);
  if (r.err) co_return r.err;
  auto aead = cipher_->Decrypter(s);
  if (!aead) co_return aead.error();
  r_.emplace(*inner_, std::move(*aead));
  co_return Error{};
}

conn::Task<Error> Conn::StartWriting() {
  std::array<uint8_t, 32> salt{};
  const std::span<uint8_t> s{salt.data(), cipher_->SaltSize()};
  if (Error err = crypto::RandomBytes(s)) co_return err;
  auto aead = cipher_->Encrypter(s);
  if (!aead) co_return aead.error();
  conn::IoResult r = co_await inner_->Write(s);
  if (r.err) co_return r.err;
  w_.emplace(*inner_, std::move(*aead));
  co_return Error{};
}

conn::Task<conn::IoResult> Conn::Read(std::span<uint8_t> p) {
  if (!r_) {
    if (Error err = co_await StartReading()) co_return conn::IoResult{0, err};
  }
  co_return co_await r_->Read(p);
}

conn::Task<conn::IoResult> Conn::Write(std::span<const uint8_t> p) {
  if (!w_) {
    if (Error err = co_await StartWriting()) co_return conn::IoResult{0, err};
  }
  co_return co_await w_->Write(p);
}

conn::Task<conn::CopyResult> Conn::WriteTo(conn::Conn& dst, conn::ByteCounter& moved) {
  if (!r_) {
    if (Error err = co_await StartReading()) {
      conn::CopyResult result;
      if (!Is(err, conn::kEOF)) result.err = err;
      co_return result;
    }
  }
  conn::CopyResult result = co_await r_->WriteTo(dst, moved);
  co_return result;
}

conn::Task<conn::CopyResult> Conn::ReadFrom(conn::Conn& src, conn::ByteCounter& moved) {
  if (!w_) {
    if (Error err = co_await StartWriting()) co_return conn::CopyResult{0, err};
  }
  conn::CopyResult result = co_await w_->ReadFrom(src, moved);
  co_return result;
}

}  // namespace tarsel::transport::shadowsocks::shadowaead
