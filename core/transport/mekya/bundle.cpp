#include "transport/mekya/bundle.h"

#include "common/net/conn/errors.h"

namespace tarsel::transport::mekya {

const Error kShortBuffer = Error::New("short buffer");
const Error kUnexpectedEOF = Error::New("unexpected EOF");

Error AppendBundle(std::vector<uint8_t>& out, std::span<const uint8_t> packet) {
  if (packet.size() > kMaxPacket) return kShortBuffer;
  out.push_back(static_cast<uint8_t>(packet.size() >> 8));
  out.push_back(static_cast<uint8_t>(packet.size()));
  out.insert(out.end(), packet.begin(), packet.end());
  return {};
}

void BundleReader::Feed(std::span<const uint8_t> bytes) {
  // Drops what was given out before growing, so a long response keeps one bundle's room.
  if (at_ > 0 && at_ == buf_.size()) {
    buf_.clear();
    at_ = 0;
  } else if (at_ > kMaxPacket) {
    buf_.erase(buf_.begin(), buf_.begin() + static_cast<ptrdiff_t>(at_));
    at_ = 0;
  }
  buf_.insert(buf_.end(), bytes.begin(), bytes.end());
}

std::optional<std::vector<uint8_t>> BundleReader::Next() {
  if (Pending() < 2) return std::nullopt;
  const size_t n = (size_t{buf_[at_]} << 8) | buf_[at_ + 1];
  if (Pending() < 2 + n) return std::nullopt;
  auto begin = buf_.begin() + static_cast<ptrdiff_t>(at_ + 2);
  std::vector<uint8_t> packet(begin, begin + static_cast<ptrdiff_t>(n));
  at_ += 2 + n;
  return packet;
}

Error BundleReader::End() const {
  const size_t pending = Pending();
  if (pending == 0 || pending == 2) return common::net::conn::kEOF;
  return kUnexpectedEOF;
}

}  // namespace tarsel::transport::mekya
