#include "listener/config/tun.h"

#include <algorithm>

namespace tarsel::listener::config {

bool PrefixLess(const TunPrefix& a, const TunPrefix& b) {
  if (a.addr.is_v4() != b.addr.is_v4()) return a.addr.is_v4();
  if (a.bits != b.bits) return a.bits < b.bits;
  return a.addr < b.addr;
}

namespace {

template <class T>
void SortAscending(std::vector<T>& items) {
  std::sort(items.begin(), items.end());
}

void SortPrefixes(std::vector<TunPrefix>& items) {
  std::sort(items.begin(), items.end(), PrefixLess);
}

}  // namespace

void Tun::Sort() {
  for (auto* texts : {&DNSHijack, &RouteAddressSet, &RouteExcludeAddressSet, &IncludeInterface,
                      &ExcludeInterface, &IncludeUIDRange, &ExcludeUIDRange, &IncludePackage,
                      &ExcludePackage, &IncludeMACAddress, &ExcludeMACAddress})
    SortAscending(*texts);
  SortAscending(IncludeUID);
  SortAscending(ExcludeUID);
  SortAscending(IncludeAndroidUser);
  for (auto* prefixes :
       {&Inet4Address, &Inet6Address, &RouteAddress, &RouteExcludeAddress, &Inet4RouteAddress,
        &Inet6RouteAddress, &Inet4RouteExcludeAddress, &Inet6RouteExcludeAddress})
    SortPrefixes(*prefixes);
}

}  // namespace tarsel::listener::config
