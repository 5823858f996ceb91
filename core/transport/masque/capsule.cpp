/*
 * Writes capsules onto a byte vector and cuts them back out of a stream that arrives in arbitrary
 * pieces. CapsuleReader keeps the fed bytes in one buffer, with at_ marking where the next unread
 * capsule begins. Next moves that mark only past a whole capsule, so an incomplete one is parsed
 * again from its type after the next Feed.
 */
#include "transport/masque/capsule.h"

#include "transport/quic/wire.h"

namespace tarsel::transport::masque {

using quic::AppendBytes;
using quic::AppendVarint;

const Error ErrCapsuleTooLong = Error::New("connect-ip: capsule too long");

void AppendCapsule(std::vector<uint8_t>& out, uint64_t type, std::span<const uint8_t> value) {
  AppendVarint(out, type);
  AppendVarint(out, value.size());
  AppendBytes(out, value);
}

std::vector<uint8_t> RouteEverything() {
  std::vector<uint8_t> out;
  auto range = [&out](uint8_t version, size_t address_length) {
    out.push_back(version);
    out.insert(out.end(), address_length, 0x00);  // start
    out.insert(out.end(), address_length, 0xff);  // end
    out.push_back(0);                             // IP protocol: all
  };
  // Each range takes 2 + 2 * address_length bytes: 10 for IPv4 and 34 for IPv6, 44 in all.
  range(4, 4);
  range(6, 16);
  return out;
}

void CapsuleReader::Feed(std::span<const uint8_t> data) {
  if (at_ == buffer_.size()) {
    buffer_.clear();
    at_ = 0;
  }
  buffer_.insert(buffer_.end(), data.begin(), data.end());
}

Result<std::optional<Capsule>> CapsuleReader::Next() {
  quic::WireReader r(std::span<const uint8_t>(buffer_).subspan(at_));
  Capsule capsule;
  uint64_t length = 0;
  if (!r.Varint(capsule.type) || !r.Varint(length)) return std::optional<Capsule>();
  // The refusal leaves at_ on the offending header, so later calls fail the same way.
  if (length > kMaxCapsuleLength) return ErrCapsuleTooLong;
  std::span<const uint8_t> value;
  if (!r.Bytes(length, value)) return std::optional<Capsule>();
  // `value` only views buffer_, so it is copied before the erase below moves the bytes.
  capsule.value.assign(value.begin(), value.end());
  at_ += r.Position();
  // What was handed out is dropped once it is most of the buffer, not on every capsule.
  if (at_ > 64 * 1024 && at_ * 2 > buffer_.size()) {
    buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<long>(at_));
    at_ = 0;
  }
  return std::optional<Capsule>(std::move(capsule));
}

}  // namespace tarsel::transport::masque
