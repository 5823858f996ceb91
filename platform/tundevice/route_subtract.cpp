#include "platform/tundevice/route_subtract.h"

#include <algorithm>

namespace platform::tundevice {

namespace {

IpPrefix Masked(IpPrefix p) {
  const int total = static_cast<int>(p.address.size()) * 8;
  p.bits = std::clamp(p.bits, 0, total);
  for (int bit = p.bits; bit < total; ++bit)
    p.address[bit / 8] &= static_cast<uint8_t>(~(0x80 >> (bit % 8)));
  return p;
}

// Whether `outer` holds every address of `inner` (same family).
bool Contains(const IpPrefix& outer, const IpPrefix& inner) {
  if (inner.bits < outer.bits) return false;
  for (int bit = 0; bit < outer.bits; ++bit) {
    const uint8_t mask = static_cast<uint8_t>(0x80 >> (bit % 8));
    if ((outer.address[bit / 8] & mask) != (inner.address[bit / 8] & mask)) return false;
  }
  return true;
}

void Split(const IpPrefix& route, const std::vector<IpPrefix>& excluded,
           std::vector<IpPrefix>& out) {
  bool overlaps = false;
  for (const auto& e : excluded) {
    if (Contains(e, route)) return;  // wholly excluded
    if (Contains(route, e)) overlaps = true;
  }
  if (!overlaps) {
    out.push_back(route);
    return;
  }
  // An excluded prefix lies strictly inside: keep the halves' parts outside of it.
  IpPrefix low = route;
  low.bits += 1;
  IpPrefix high = low;
  high.address[route.bits / 8] |= static_cast<uint8_t>(0x80 >> (route.bits % 8));
  Split(low, excluded, out);
  Split(high, excluded, out);
}

}  // namespace

std::vector<IpPrefix> SubtractPrefixes(const std::vector<IpPrefix>& routes,
                                       const std::vector<IpPrefix>& excluded) {
  std::vector<IpPrefix> out;
  for (const auto& route : routes) {
    std::vector<IpPrefix> same_family;
    for (const auto& e : excluded)
      if (e.address.size() == route.address.size()) same_family.push_back(Masked(e));
    Split(Masked(route), same_family, out);
  }
  return out;
}

}  // namespace platform::tundevice
