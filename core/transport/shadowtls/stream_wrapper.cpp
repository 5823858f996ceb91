#include "transport/shadowtls/stream_wrapper.h"

#include <algorithm>
#include <cstring>

namespace tarsel::transport::shadowtls {

Error StreamWrapper::Take(Bytes& record) {
  if (record[0] == kHandshake && !read_hmac_) {
    if (auto random = shadowtls::ServerRandom(record)) {
      server_random_ = random;
      read_hmac_.emplace(password_);
      read_hmac_->Write(*random);
      read_hmac_key_ = Kdf(password_, *random);
      is_tls13_ = IsServerHelloSupportTLS13(record);
      authorized_ = !is_tls13_;
    }
  } else if (record[0] == kApplicationData) {
    authorized_ = false;
    if (record.size() > kHeaderSize + kTagSize && read_hmac_) {
      const std::span<const uint8_t> body = std::span(record).subspan(kHeaderSize + kTagSize);
      read_hmac_->Write(body);
      if (!TagsEqual(read_hmac_->Sum(), std::span(record).subspan(kHeaderSize, kTagSize))) {
        return Error::New("shadow-tls v3: HMAC mismatch, possible data corruption");
      }
      const size_t length = body.size();
      Bytes plain(kHeaderSize + length);
      std::memcpy(plain.data(), record.data(), 3);
      plain[3] = static_cast<uint8_t>(length >> 8);
      plain[4] = static_cast<uint8_t>(length);
      for (size_t i = 0; i < length; ++i)
        plain[kHeaderSize + i] = body[i] ^ read_hmac_key_[i % read_hmac_key_.size()];
      record = std::move(plain);
      authorized_ = true;
    }
  }
  return {};
}

conn::Task<conn::IoResult> StreamWrapper::Read(std::span<uint8_t> p) {
  if (p.empty()) co_return conn::IoResult{};
  if (pending_at_ >= pending_.size()) {
    Result<Bytes> record = co_await ReadFrame(*inner_);
    if (!record) co_return conn::IoResult{0, record.error()};
    if (Error err = Take(*record)) co_return conn::IoResult{0, err};
    pending_ = std::move(*record);
    pending_at_ = 0;
  }
  const size_t n = std::min(p.size(), pending_.size() - pending_at_);
  std::memcpy(p.data(), pending_.data() + pending_at_, n);
  pending_at_ += n;
  co_return conn::IoResult{n, {}};
}

}  // namespace tarsel::transport::shadowtls
