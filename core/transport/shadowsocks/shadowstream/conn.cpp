/*
 * Turns a plain byte stream into an encrypted one and back by XORing it with keystreams set up on
 * first use. The first read takes the peer's IV off the wire and the first write sends this
 * side's, and each IV starts the keystream of its direction. From then on the keystream position
 * ties one call to the next, so bytes must pass through in wire order, once each. The directions
 * have separate keystreams and buffers.
 */
#include "transport/shadowsocks/shadowstream/conn.h"

#include <algorithm>

#include "transport/shadowsocks/crypto/read_full.h"

namespace tarsel::transport::shadowsocks::shadowstream {

Conn::Conn(conn::ConnPtr inner, CipherPtr cipher)
    : LayerConn(std::move(inner)), cipher_(std::move(cipher)) {}

conn::ConnPtr NewConn(conn::ConnPtr c, CipherPtr cipher) {
  return std::make_shared<Conn>(std::move(c), std::move(cipher));
}

Result<std::vector<uint8_t>> Conn::ObtainWriteIV() {
  // write_iv_ is empty until an IV has been drawn, so a matching size means there is one to reuse.
  if (write_iv_.size() == cipher_->IVSize()) return write_iv_;
  std::vector<uint8_t> iv(cipher_->IVSize());
  if (Error err = crypto::RandomBytes(iv)) return err;
  write_iv_ = iv;
  return iv;
}

conn::Task<Result<std::vector<uint8_t>>> Conn::ObtainReadIV() {
  if (read_iv_.size() == cipher_->IVSize()) co_return read_iv_;
  std::vector<uint8_t> iv(cipher_->IVSize());
  conn::IoResult r = co_await crypto::ReadFull(*inner_, iv);
  if (r.err) co_return r.err;
  // Stored only after a full read, so an IV cut short is never taken for a complete one.
  read_iv_ = iv;
  co_return iv;
}

conn::Task<Error> Conn::StartReading() {
  auto iv = co_await ObtainReadIV();
  if (!iv) co_return iv.error();
  r_ = cipher_->Decrypter(*iv);
  co_return Error{};
}

conn::Task<Error> Conn::StartWriting() {
  auto iv = ObtainWriteIV();
  if (!iv) co_return iv.error();
  conn::IoResult r = co_await inner_->Write(*iv);
  if (r.err) co_return r.err;
  // Set only after the IV went out: a non-null w_ tells Write and ReadFrom that ciphertext may
  // follow.
  w_ = cipher_->Encrypter(*iv);
  co_return Error{};
}

conn::Task<conn::IoResult> Conn::Read(std::span<uint8_t> p) {
  if (!r_) {
    if (Error err = co_await StartReading()) co_return conn::IoResult{0, err};
  }
  conn::IoResult r = co_await inner_->Read(p);
  if (r.err) co_return conn::IoResult{0, r.err};
  r_->XorKeyStream(p.data(), p.first(r.n));
  co_return r;
}

conn::Task<conn::IoResult> Conn::Write(std::span<const uint8_t> p) {
  if (!w_) {
    if (Error err = co_await StartWriting()) co_return conn::IoResult{0, err};
  }
  size_t total = 0;
  while (total < p.size()) {
    // The caller's bytes are const, so each piece is encrypted into wbuf_. 5000 bytes go out as
    // 2048, 2048 and 904.
    const size_t n = std::min(kBufSize, p.size() - total);
    w_->XorKeyStream(wbuf_.data(), p.subspan(total, n));
    conn::IoResult r = co_await inner_->Write({wbuf_.data(), n});
    total += r.n;
    if (r.err) co_return conn::IoResult{total, r.err};
  }
  co_return conn::IoResult{total, {}};
}

conn::Task<conn::CopyResult> Conn::ReadFrom(conn::Conn& src) {
  conn::CopyResult result;
  if (!w_) {
    if (Error err = co_await StartWriting()) co_return conn::CopyResult{0, err};
  }
  for (;;) {
    conn::IoResult r = co_await src.Read(wbuf_);
    // Bytes can arrive together with an error, so they are forwarded before r.err is looked at.
    if (r.n > 0) {
      w_->XorKeyStream(wbuf_.data(), {wbuf_.data(), r.n});
      conn::IoResult w = co_await inner_->Write({wbuf_.data(), r.n});
      if (w.err) {
        result.err = w.err;
        co_return result;
      }
      result.n += static_cast<int64_t>(r.n);
    }
    if (r.err) {
      if (!Is(r.err, conn::kEOF)) result.err = r.err;
      co_return result;
    }
  }
}

conn::Task<conn::CopyResult> Conn::WriteTo(conn::Conn& dst) {
  conn::CopyResult result;
  if (!r_) {
    if (Error err = co_await StartReading()) {
      // A peer that closes before sending an IV makes an empty copy, not a failure.
      if (!Is(err, conn::kEOF)) result.err = err;
      co_return result;
    }
  }
  for (;;) {
    conn::IoResult r = co_await inner_->Read(rbuf_);
    if (r.n > 0) {
      r_->XorKeyStream(rbuf_.data(), {rbuf_.data(), r.n});
      conn::IoResult w = co_await dst.Write({rbuf_.data(), r.n});
      result.n += static_cast<int64_t>(w.n);
      if (w.err) {
        result.err = w.err;
        co_return result;
      }
    }
    if (r.err) {
      if (!Is(r.err, conn::kEOF)) result.err = r.err;
      co_return result;
    }
  }
}

}  // namespace tarsel::transport::shadowsocks::shadowstream
