#include "listener/tun/address_text.h"

#include "common/strfmt/sprintf.h"

namespace tarsel::listener::tun {

namespace {

std::string PrefixList(const std::vector<config::TunPrefix>& prefixes) {
  std::string out = "[";
  for (size_t i = 0; i < prefixes.size(); ++i) {
    if (i > 0) out += ' ';
    out += prefixes[i].String();
  }
  return out + "]";
}

}  // namespace

std::string AddressText(const config::Tun& settings) {
  std::string name = settings.Device;
  if (settings.FileDescriptor != 0) name = Sprintf("%s(fd=%d)", name, settings.FileDescriptor);
  const uint32_t mtu = settings.MTU == 0 ? kDefaultMTU : settings.MTU;
  return Sprintf("%s(%s,%s), mtu: %d, auto route: %v, auto redir: %v, ip stack: %s", name,
                 PrefixList(settings.Inet4Address), PrefixList(settings.Inet6Address), mtu,
                 settings.AutoRoute, settings.AutoRedirect, constant::String(settings.Stack));
}

}  // namespace tarsel::listener::tun
