#include "transport/shadowtls/record.h"

#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/sha.h>

#include <cstring>

namespace tarsel::transport::shadowtls {

const Error kUnexpectedEOF = Error::New("unexpected EOF");

namespace {

constexpr uint16_t kSupportedVersions = 43;

uint16_t Be16(std::span<const uint8_t> b, size_t at) {
  return static_cast<uint16_t>(b[at] << 8 | b[at + 1]);
}

}  // namespace

conn::Task<conn::IoResult> ReadFull(conn::Conn& c, std::span<uint8_t> p) {
  size_t have = 0;
  while (have < p.size()) {
    conn::IoResult r = co_await c.Read(p.subspan(have));
    have += r.n;
    if (r.err) co_return conn::IoResult{have, r.err};
  }
  co_return conn::IoResult{have, {}};
}

conn::Task<Result<Bytes>> ReadFrame(conn::Conn& c) {
  Bytes record(kHeaderSize);
  conn::IoResult r = co_await ReadFull(c, record);
  if (r.err) {
    if (Is(r.err, conn::kEOF) && r.n > 0) co_return kUnexpectedEOF;
    co_return r.err;
  }
  const size_t length = Be16(record, 3);
  record.resize(kHeaderSize + length);
  r = co_await ReadFull(c, std::span(record).subspan(kHeaderSize));
  if (r.err) {
    if (Is(r.err, conn::kEOF) && r.n > 0) co_return kUnexpectedEOF;
    co_return r.err;
  }
  co_return record;
}

conn::Task<Result<Bytes>> RecordReader::Next(conn::Conn& c) {
  if (buffer_.empty()) buffer_.resize(kHeaderSize);
  while (offset_ < kHeaderSize) {
    conn::IoResult r = co_await c.Read(std::span(buffer_).subspan(offset_, kHeaderSize - offset_));
    offset_ += r.n;
    if (r.err) {
      if (Is(r.err, conn::kEOF) && offset_ > 0) co_return kUnexpectedEOF;
      co_return r.err;
    }
    if (offset_ == kHeaderSize) buffer_.resize(kHeaderSize + Be16(buffer_, 3));
  }
  while (offset_ < buffer_.size()) {
    conn::IoResult r = co_await c.Read(std::span(buffer_).subspan(offset_));
    offset_ += r.n;
    if (r.err) {
      if (Is(r.err, conn::kEOF)) co_return kUnexpectedEOF;
      co_return r.err;
    }
  }
  Bytes record = std::move(buffer_);
  buffer_.clear();
  offset_ = 0;
  co_return record;
}

bool IsServerHelloSupportTLS13(std::span<const uint8_t> r) {
  if (r.size() < 44 || r[0] != kHandshake || r[5] != 2) return false;
  const size_t session_id = r[43];
  if (r.size() < session_id + 49) return false;
  const size_t extensions = Be16(r, session_id + 47);
  if (r.size() < session_id + 49 + extensions) return false;
  size_t at = session_id + 49;
  size_t left = extensions;
  while (left >= 4) {
    const uint16_t type = Be16(r, at);
    const size_t length = Be16(r, at + 2);
    at += 4;
    left -= 4;
    if (length > left) return false;
    if (type == kSupportedVersions) {
      return length == 2 && r[at] == 0x03 && r[at + 1] == 0x04;
    }
    at += length;
    left -= length;
  }
  return false;
}

std::optional<std::array<uint8_t, 32>> ServerRandom(std::span<const uint8_t> r) {
  if (r.size() < 43 || r[0] != kHandshake || r[5] != 2) return std::nullopt;
  std::array<uint8_t, 32> random{};
  std::memcpy(random.data(), r.data() + 11, random.size());
  return random;
}

std::array<uint8_t, 32> Kdf(const std::string& password, std::span<const uint8_t> server_random) {
  std::array<uint8_t, 32> key{};
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr);
  EVP_DigestUpdate(ctx, password.data(), password.size());
  EVP_DigestUpdate(ctx, server_random.data(), server_random.size());
  unsigned int n = 0;
  EVP_DigestFinal_ex(ctx, key.data(), &n);
  EVP_MD_CTX_free(ctx);
  return key;
}

bool VerifyApplicationData(std::span<const uint8_t> r, Hmac& h, bool feed_tag) {
  if (r.size() < kHeaderSize + kTagSize || r[0] != kApplicationData || r[1] != 3 || r[2] != 3) {
    return false;
  }
  h.Write(r.subspan(kHeaderSize + kTagSize));
  const std::array<uint8_t, 20> sum = h.Sum();
  if (feed_tag) h.Write(std::span(sum).first(kTagSize));
  return TagsEqual(sum, r.subspan(kHeaderSize, kTagSize));
}

std::array<uint8_t, kHeaderSize> RecordHeader(uint8_t type, size_t length) {
  return {type, 0x03, 0x03, static_cast<uint8_t>(length >> 8), static_cast<uint8_t>(length)};
}

conn::Task<Error> WriteGathered(conn::Conn& c, std::span<const uint8_t> head,
                                std::span<const uint8_t> body) {
  // One buffer, so the header never leaves as a segment of its own: a run of 5-byte segments
  // is not what a TLS server sends.
  Bytes record;
  record.reserve(head.size() + body.size());
  record.insert(record.end(), head.begin(), head.end());
  record.insert(record.end(), body.begin(), body.end());
  conn::IoResult w = co_await c.Write(record);
  co_return w.err;
}

conn::Task<void> SendAlert(conn::Conn& c) {
  std::array<uint8_t, kHeaderSize + 26> alert = {kAlert, 0x03, 0x03, 0x00, 0x1A};
  if (RAND_bytes(alert.data() + kHeaderSize, 26) != 1) co_return;
  co_await c.Write(alert);
}

}  // namespace tarsel::transport::shadowtls
