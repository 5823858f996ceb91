#include "rules/index/ip_index.h"

#include <algorithm>
#include <functional>

namespace tarsel::rules::index {

namespace {

using Bits = unsigned __int128;

Bits WidthMask(int width) {
  return width == 128 ? ~Bits{0} : (Bits{1} << width) - 1;
}

Bits MaskFor(bool trailing, int bits, int width) {
  if (bits == 0) return 0;
  if (trailing) return WidthMask(bits);
  return WidthMask(width) & ~WidthMask(width - bits);
}

}  // namespace

size_t IpIndex::Table::BitsHash::operator()(Bits b) const {
  const auto high = static_cast<uint64_t>(b >> 64);
  const auto low = static_cast<uint64_t>(b);
  return std::hash<uint64_t>{}(low ^ (high * 0x9E3779B97F4A7C15ULL));
}

void IpIndex::Table::Add(bool trailing, int bits, Bits address, Position position) {
  auto group = std::find_if(groups_.begin(), groups_.end(), [&](const Group& g) {
    return g.trailing == trailing && g.bits == bits;
  });
  if (group == groups_.end()) {
    groups_.push_back({trailing, bits, MaskFor(trailing, bits, width_), {}});
    group = groups_.end() - 1;
  }
  group->rules[address & group->mask].Add(position);
}

Position IpIndex::Table::First(Bits address, Position from) const {
  Position best = kNoPosition;
  for (const Group& group : groups_) {
    auto it = group.rules.find(address & group.mask);
    if (it != group.rules.end()) best = std::min(best, it->second.FirstFrom(from));
  }
  return best;
}

Bits IpIndex::ToBits(const common::IPBytes& address) {
  Bits bits = 0;
  for (size_t i = 0; i < address.size; ++i)
    bits = (bits << 8) | address.bytes[i];
  return bits;
}

IpIndex::Table& IpIndex::TableFor(bool source, size_t size) {
  if (source) return size == 4 ? source_v4_ : source_v6_;
  return size == 4 ? destination_v4_ : destination_v6_;
}

void IpIndex::AddPrefix(bool source, const common::IPPrefix& prefix, Position position) {
  const common::IPBytes address = common::BytesOf(prefix.addr);
  TableFor(source, address.size).Add(false, prefix.bits, ToBits(address), position);
}

void IpIndex::AddSuffix(bool source, const common::IPBytes& address, int bits, Position position) {
  TableFor(source, address.size).Add(true, bits, ToBits(address), position);
}

Position IpIndex::First(const constant::Metadata& metadata, Position from) const {
  Position best = kNoPosition;
  auto look = [&](const constant::IP& ip, const Table& v4, const Table& v6) {
    if (!ip) return;
    const common::IPBytes address = common::BytesOf(*ip);
    const Table& table = address.size == 4 ? v4 : v6;
    if (!table.empty()) best = std::min(best, table.First(ToBits(address), from));
  };
  look(metadata.SrcIP, source_v4_, source_v6_);
  look(metadata.DstIP, destination_v4_, destination_v6_);
  return best;
}

}  // namespace tarsel::rules::index
