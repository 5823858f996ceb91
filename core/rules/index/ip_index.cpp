/*
 * Turns IP rules into lookups on plain integers and answers with the lowest matching position.
 * Rules are split by side (source or destination) and then by address family, so a lookup only
 * reads the tables of its own side and family. Prefixes become inclusive ranges that need Build
 * before the first lookup; suffixes go into hash maps that are usable as soon as they are added.
 */
#include "rules/index/ip_index.h"

#include <algorithm>
#include <functional>

namespace tarsel::rules::index {

namespace {

using Bits = unsigned __int128;

Bits ToBits(const common::IPBytes& address) {
  Bits bits = 0;
  for (size_t i = 0; i < address.size; ++i)
    bits = (bits << 8) | address.bytes[i];
  return bits;
}

// The low `bits` bits set.
Bits LowMask(int bits) {
  // Shifting a 128-bit value by 128 is undefined, so the full width is a case of its own; 0 bits
  // give an empty mask.
  return bits >= 128 ? ~Bits{0} : (Bits{1} << bits) - 1;
}

}  // namespace

size_t IpIndex::SuffixTable::BitsHash::operator()(Bits b) const {
  const auto high = static_cast<uint64_t>(b >> 64);
  const auto low = static_cast<uint64_t>(b);
  // Multiplying the high half first keeps keys with two equal halves from all folding to zero.
  return std::hash<uint64_t>{}(low ^ (high * 0x9E3779B97F4A7C15ULL));
}

void IpIndex::SuffixTable::Add(int bits, Bits address, Position position) {
  auto group = std::find_if(groups_.begin(), groups_.end(),
                            [bits](const Group& g) { return g.bits == bits; });
  // Groups are created on the first rule with a new bit count, so a lookup probes one map per
  // distinct count.
  if (group == groups_.end()) {
    groups_.push_back({bits, LowMask(bits), {}});
    group = groups_.end() - 1;
  }
  // Masking drops the untested leading bits, so rules that differ only there share one list.
  group->rules[address & group->mask].Add(position);
}

Position IpIndex::SuffixTable::First(Bits address, Position from) const {
  Position best = kNoPosition;
  for (const Group& group : groups_) {
    auto it = group.rules.find(address & group.mask);
    if (it != group.rules.end()) best = std::min(best, it->second.FirstFrom(from));
  }
  return best;
}

void IpIndex::AddPrefix(bool source, const common::IPPrefix& prefix, Position position) {
  Side& side = source ? source_ : destination_;
  const common::IPBytes address = common::BytesOf(prefix.addr);
  // The address is kept as written; the range runs over every value with its leading bits.
  const int width = address.size == 4 ? 32 : 128;
  const Bits host_bits = LowMask(width - prefix.bits);
  const Bits first = ToBits(address) & ~host_bits;
  const Bits last = first | host_bits;
  if (address.size == 4) {
    side.prefixes_v4.Add(static_cast<uint32_t>(first), static_cast<uint32_t>(last), position);
  } else {
    side.prefixes_v6.Add(first, last, position);
  }
}

void IpIndex::AddSuffix(bool source, const common::IPBytes& address, int bits, Position position) {
  Side& side = source ? source_ : destination_;
  (address.size == 4 ? side.suffixes_v4 : side.suffixes_v6).Add(bits, ToBits(address), position);
}

void IpIndex::Build() {
  for (Side* side : {&source_, &destination_}) {
    side->prefixes_v4.Build();
    side->prefixes_v6.Build();
  }
}

Position IpIndex::FirstIn(const Side& side, const constant::IP& ip, Position from) {
  if (!ip) return kNoPosition;
  const common::IPBytes address = common::BytesOf(*ip);
  const Bits bits = ToBits(address);
  Position best = kNoPosition;
  if (address.size == 4) {
    // Assigning without std::min is enough here, as best is still kNoPosition.
    if (!side.prefixes_v4.empty()) best = side.prefixes_v4.First(static_cast<uint32_t>(bits), from);
    if (!side.suffixes_v4.empty()) best = std::min(best, side.suffixes_v4.First(bits, from));
  } else {
    if (!side.prefixes_v6.empty()) best = side.prefixes_v6.First(bits, from);
    if (!side.suffixes_v6.empty()) best = std::min(best, side.suffixes_v6.First(bits, from));
  }
  return best;
}

Position IpIndex::First(const constant::Metadata& metadata, Position from) const {
  return std::min(FirstIn(source_, metadata.SrcIP, from),
                  FirstIn(destination_, metadata.DstIP, from));
}

}  // namespace tarsel::rules::index
