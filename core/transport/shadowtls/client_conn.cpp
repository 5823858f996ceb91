#include "transport/shadowtls/client_conn.h"

#include <algorithm>
#include <cstring>

#include "common/net/cached_conn.h"

namespace tarsel::transport::shadowtls {

ClientConn::ClientConn(conn::ConnPtr inner, Hmac received, CamouflageSession session)
    : LayerConn(std::move(inner)),
      unread_(std::move(session.unread)),
      received_(std::move(received)),
      is_site_record_(std::move(session.is_site_record)) {
  source_ = inner_;
  if (!unread_.empty()) source_ = common::net::NewCachedConn(inner_, unread_);
  data_ = std::make_shared<ShadowConn>(source_);
}

conn::Task<Error> ClientConn::SkipSiteRecords() {
  while (is_site_record_) {
    Result<Bytes> record = co_await records_.Next(*source_);
    if (!record) co_return record.error();
    const Bytes& r = *record;
    if (r[0] != kApplicationData) {
      co_return Errorf("shadow-tls: unexpected TLS record type: %d", int{r[0]});
    }
    if (is_site_record_(r)) {
      // The server hashed these bytes on their way here, as it did the handshake's.
      std::lock_guard lock(mu_);
      if (received_) received_->Write(r);
      continue;
    }
    is_site_record_ = nullptr;
    pending_.assign(r.begin() + kHeaderSize, r.end());
    pending_at_ = 0;
  }
  co_return Error{};
}

conn::Task<conn::IoResult> ClientConn::Read(std::span<uint8_t> p) {
  if (p.empty()) co_return conn::IoResult{};
  if (Error err = co_await SkipSiteRecords()) co_return conn::IoResult{0, err};
  if (pending_at_ < pending_.size()) {
    const size_t n = std::min(p.size(), pending_.size() - pending_at_);
    std::memcpy(p.data(), pending_.data() + pending_at_, n);
    pending_at_ += n;
    co_return conn::IoResult{n, {}};
  }
  co_return co_await data_->Read(p);
}

conn::Task<conn::IoResult> ClientConn::Write(std::span<const uint8_t> p) {
  std::optional<std::array<uint8_t, 8>> tag;
  {
    std::lock_guard lock(mu_);
    if (received_) {
      const std::array<uint8_t, 20> sum = received_->Sum();
      tag.emplace();
      std::memcpy(tag->data(), sum.data(), tag->size());
      received_.reset();
    }
  }
  if (!tag) co_return co_await data_->Write(p);
  Bytes first(tag->begin(), tag->end());
  first.insert(first.end(), p.begin(), p.end());
  conn::IoResult w = co_await data_->Write(first);
  if (w.err) co_return conn::IoResult{0, w.err};
  co_return conn::IoResult{p.size(), {}};
}

}  // namespace tarsel::transport::shadowtls
