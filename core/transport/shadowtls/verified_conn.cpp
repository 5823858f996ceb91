#include "transport/shadowtls/verified_conn.h"

#include <algorithm>
#include <cstring>

namespace tarsel::transport::shadowtls {

VerifiedConn::VerifiedConn(conn::ConnPtr inner, Hmac add, Hmac verify, std::optional<Hmac> ignore,
                           Bytes pending)
    : LayerConn(std::move(inner)),
      hmac_add_(std::move(add)),
      hmac_verify_(std::move(verify)),
      hmac_ignore_(std::move(ignore)),
      pending_(std::move(pending)) {}

size_t VerifiedConn::HandOut(std::span<uint8_t> p) {
  const size_t n = std::min(p.size(), pending_.size() - pending_at_);
  std::memcpy(p.data(), pending_.data() + pending_at_, n);
  pending_at_ += n;
  return n;
}

conn::Task<conn::IoResult> VerifiedConn::Read(std::span<uint8_t> p) {
  if (p.empty()) co_return conn::IoResult{};
  if (pending_at_ < pending_.size()) co_return conn::IoResult{HandOut(p), {}};
  for (;;) {
    Result<Bytes> record = co_await records_.Next(*inner_);
    if (!record) {
      if (!Is(record.error(), conn::kTimeout)) co_await SendAlert(*inner_);
      co_return conn::IoResult{0, record.error()};
    }
    const uint8_t type = (*record)[0];
    if (type == kAlert) {
      co_return conn::IoResult{0, Errorf("shadow-tls: remote alert: %w", conn::kClosed)};
    }
    if (type != kApplicationData) {
      co_await SendAlert(*inner_);
      co_return conn::IoResult{0, Errorf("shadow-tls: unexpected TLS record type: %d", int{type})};
    }
    if (hmac_ignore_) {
      if (VerifyApplicationData(*record, *hmac_ignore_, false)) continue;
      hmac_ignore_.reset();
    }
    if (!VerifyApplicationData(*record, hmac_verify_, true)) {
      co_await SendAlert(*inner_);
      co_return conn::IoResult{0, Error::New("shadow-tls: application data verification failed")};
    }
    pending_.assign(record->begin() + kHeaderSize + kTagSize, record->end());
    pending_at_ = 0;
    // A record with an empty payload hands nothing out; the next one is read.
    if (pending_.empty()) continue;
    co_return conn::IoResult{HandOut(p), {}};
  }
}

conn::Task<conn::IoResult> VerifiedConn::Write(std::span<const uint8_t> p) {
  size_t sent = 0;
  while (sent < p.size()) {
    const std::span<const uint8_t> piece = p.subspan(sent, std::min(kMaxPayload, p.size() - sent));
    hmac_add_.Write(piece);
    const std::array<uint8_t, 20> sum = hmac_add_.Sum();
    hmac_add_.Write(std::span(sum).first(kTagSize));
    std::array<uint8_t, kHeaderSize + kTagSize> head{};
    const auto header = RecordHeader(kApplicationData, piece.size() + kTagSize);
    std::memcpy(head.data(), header.data(), kHeaderSize);
    std::memcpy(head.data() + kHeaderSize, sum.data(), kTagSize);
    Error err = co_await WriteGathered(*inner_, head, piece);
    if (err) co_return conn::IoResult{sent, err};
    sent += piece.size();
  }
  co_return conn::IoResult{sent, {}};
}

}  // namespace tarsel::transport::shadowtls
