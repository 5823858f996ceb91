#include "transport/shadowtls/shadow_conn.h"

#include <algorithm>
#include <cstring>

namespace tarsel::transport::shadowtls {

ShadowConn::ShadowConn(conn::ConnPtr inner, std::optional<std::array<uint8_t, 8>> first_tag,
                       Bytes prefix)
    : LayerConn(std::move(inner)), first_tag_(first_tag), prefix_(std::move(prefix)) {}

conn::Task<conn::IoResult> ShadowConn::Read(std::span<uint8_t> p) {
  if (p.empty()) co_return conn::IoResult{};
  if (prefix_at_ < prefix_.size()) {
    const size_t n = std::min(p.size(), prefix_.size() - prefix_at_);
    std::memcpy(p.data(), prefix_.data() + prefix_at_, n);
    prefix_at_ += n;
    co_return conn::IoResult{n, {}};
  }
  if (read_remaining_ > 0) {
    conn::IoResult r = co_await inner_->Read(p.first(std::min(read_remaining_, p.size())));
    read_remaining_ -= r.n;
    if (r.err && Is(r.err, conn::kEOF)) r.err = kUnexpectedEOF;
    co_return r;
  }
  for (;;) {
    while (read_header_offset_ < kHeaderSize) {
      conn::IoResult r =
          co_await inner_->Read(std::span(read_header_).subspan(read_header_offset_));
      read_header_offset_ += r.n;
      if (r.err) {
        if (Is(r.err, conn::kEOF) && read_header_offset_ > 0) r.err = kUnexpectedEOF;
        co_return conn::IoResult{0, r.err};
      }
    }
    read_header_offset_ = 0;
    if (read_header_[0] != kApplicationData) {
      co_return conn::IoResult{
          0, Errorf("shadow-tls: unexpected TLS record type: %d", int{read_header_[0]})};
    }
    const size_t length = static_cast<size_t>(read_header_[3] << 8 | read_header_[4]);
    // An empty record carries nothing to hand out: the next one is read.
    if (length == 0) continue;
    conn::IoResult r = co_await inner_->Read(p.first(std::min(length, p.size())));
    read_remaining_ = length - r.n;
    if (r.err && Is(r.err, conn::kEOF)) r.err = kUnexpectedEOF;
    co_return r;
  }
}

conn::Task<conn::IoResult> ShadowConn::Write(std::span<const uint8_t> p) {
  if (first_tag_) {
    Bytes first(first_tag_->begin(), first_tag_->end());
    first_tag_.reset();
    first.insert(first.end(), p.begin(), p.end());
    conn::IoResult w = co_await WriteRecords(first);
    if (w.err) co_return conn::IoResult{0, w.err};
    co_return conn::IoResult{p.size(), {}};
  }
  co_return co_await WriteRecords(p);
}

conn::Task<conn::IoResult> ShadowConn::WriteRecords(std::span<const uint8_t> d) {
  if (d.empty()) {
    Error err = co_await WriteGathered(*inner_, RecordHeader(kApplicationData, 0), {});
    co_return conn::IoResult{0, err};
  }
  size_t sent = 0;
  while (sent < d.size()) {
    const std::span<const uint8_t> piece = d.subspan(sent, std::min(kMaxPayload, d.size() - sent));
    Error err =
        co_await WriteGathered(*inner_, RecordHeader(kApplicationData, piece.size()), piece);
    if (err) co_return conn::IoResult{sent, err};
    sent += piece.size();
  }
  co_return conn::IoResult{sent, {}};
}

}  // namespace tarsel::transport::shadowtls
