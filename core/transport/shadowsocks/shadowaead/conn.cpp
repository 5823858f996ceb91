#include "transport/shadowsocks/shadowaead/conn.h"

#include <array>

#include "transport/shadowsocks/crypto/errors.h"
#include "transport/shadowsocks/crypto/read_full.h"

namespace tarsel::transport::shadowsocks::shadowaead {

const Error kReplayedSalt = Error::New("shadowsocks: replayed request");

Conn::Conn(conn::ConnPtr inner, CipherPtr cipher, std::shared_ptr<SaltFilter> accepted_salts)
    : LayerConn(std::move(inner)),
      cipher_(std::move(cipher)),
      accepted_salts_(std::move(accepted_salts)) {}

conn::ConnPtr NewConn(conn::ConnPtr c, CipherPtr cipher,
                      std::shared_ptr<SaltFilter> accepted_salts) {
  return std::make_shared<Conn>(std::move(c), std::move(cipher), std::move(accepted_salts));
}

conn::Task<Error> Conn::StartReading() {
  const std::span<uint8_t> s{salt_.data(), cipher_->SaltSize()};
  conn::IoResult r = co_await crypto::ReadFull(*inner_, s);
  if (r.err) co_return r.err;
  auto aead = cipher_->Decrypter(s);
  if (!aead) co_return aead.error();
  r_.emplace(*inner_, std::move(*aead));
  salt_pending_ = accepted_salts_ != nullptr;
  co_return Error{};
}

Error Conn::RecordSalt() {
  salt_pending_ = false;
  if (!accepted_salts_->Add({salt_.data(), cipher_->SaltSize()})) refused_ = kReplayedSalt;
  return refused_;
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
  if (refused_) co_return conn::IoResult{0, refused_};
  if (!r_) {
    if (Error err = co_await StartReading()) co_return conn::IoResult{0, err};
  }
  conn::IoResult r = co_await r_->Read(p);
  // Bytes came: the first chunk authenticated.
  if (salt_pending_ && !r.err) {
    if (Error err = RecordSalt()) co_return conn::IoResult{0, err};
  }
  co_return r;
}

conn::Task<conn::IoResult> Conn::Write(std::span<const uint8_t> p) {
  if (!w_) {
    if (Error err = co_await StartWriting()) co_return conn::IoResult{0, err};
  }
  co_return co_await w_->Write(p);
}

conn::Task<conn::CopyResult> Conn::WriteTo(conn::Conn& dst, conn::ByteCounter& moved) {
  if (refused_) co_return conn::CopyResult{0, refused_};
  if (!r_) {
    if (Error err = co_await StartReading()) {
      conn::CopyResult result;
      if (!Is(err, conn::kEOF)) result.err = err;
      co_return result;
    }
  }
  if (salt_pending_) {
    // The salt is checked before any byte goes on: the first chunk passes by a plain read.
    std::array<uint8_t, 1024> first{};
    conn::IoResult r = co_await Read(first);
    if (r.err) co_return conn::CopyResult{0, Is(r.err, conn::kEOF) ? Error{} : r.err};
    conn::IoResult w = co_await dst.Write({first.data(), r.n});
    moved.Count(static_cast<int64_t>(w.n));
    if (w.err) co_return conn::CopyResult{static_cast<int64_t>(w.n), w.err};
    conn::CopyResult rest = co_await r_->WriteTo(dst, moved);
    rest.n += static_cast<int64_t>(w.n);
    co_return rest;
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
