#include "netstack/reassembly.h"

#include <algorithm>

namespace tarsel::netstack {

namespace {
// The largest upper-layer payload a reassembled datagram may carry.
constexpr uint32_t kMaxPayload = 65535;
}  // namespace

void Reassembler::Drop(std::map<Key, Pending>::iterator it) {
  bytes_ -= it->second.data.size();
  pending_.erase(it);
}

void Reassembler::Expire(Clock::time_point now) {
  for (auto it = pending_.begin(); it != pending_.end();) {
    auto next = std::next(it);
    if (now - it->second.first_seen >= limits_.timeout) Drop(it);
    it = next;
  }
}

std::optional<std::vector<uint8_t>> Reassembler::Add(const IpPacket& p, Clock::time_point now) {
  Expire(now);
  const FragmentInfo& f = *p.fragment;
  const uint32_t start = f.offset;
  const uint32_t end = start + static_cast<uint32_t>(p.payload.size());
  // Every fragment but the last carries a multiple of 8 bytes.
  if (end > kMaxPayload || (f.more && p.payload.size() % 8 != 0) || p.payload.empty())
    return std::nullopt;
  const Key key{p.src, p.dst, p.protocol, f.id};
  auto it = pending_.find(key);
  if (it == pending_.end()) {
    if (pending_.size() >= limits_.max_datagrams) return std::nullopt;
    it = pending_.emplace(key, Pending{}).first;
    it->second.first_seen = now;
  }
  Pending& d = it->second;
  for (const auto& part : d.parts) {
    if (start < part.second && part.first < end) {
      Drop(it);
      return std::nullopt;
    }
  }
  if (!f.more) {
    if (d.total || end < d.data.size()) {
      Drop(it);
      return std::nullopt;
    }
    d.total = end;
  } else if (d.total && end > *d.total) {
    Drop(it);
    return std::nullopt;
  }
  if (end > d.data.size()) {
    const size_t grow = end - d.data.size();
    if (bytes_ + grow > limits_.max_bytes) {
      Drop(it);
      return std::nullopt;
    }
    d.data.resize(end);
    bytes_ += grow;
  }
  std::copy(p.payload.begin(), p.payload.end(), d.data.begin() + start);
  d.parts.emplace_back(start, end);
  if (!d.total) return std::nullopt;
  std::sort(d.parts.begin(), d.parts.end());
  uint32_t covered = 0;
  for (const auto& part : d.parts) {
    if (part.first != covered) return std::nullopt;
    covered = part.second;
  }
  if (covered != *d.total) return std::nullopt;
  std::vector<uint8_t> whole = std::move(d.data);
  d.data.clear();
  bytes_ -= whole.size();
  pending_.erase(it);
  return whole;
}

}  // namespace tarsel::netstack
