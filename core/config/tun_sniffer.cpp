#include "config/tun_sniffer.h"

#include <array>

#include "listener/config/tun_fields.h"
#include "log/log.h"

namespace tarsel::config {

namespace {

constexpr std::array<std::pair<std::string_view, SnifferType>, 3> kSniffers = {{
    {"TLS", SnifferType::TLS},
    {"HTTP", SnifferType::HTTP},
    {"QUIC", SnifferType::QUIC},
}};

std::optional<SnifferType> SnifferByName(std::string_view name) {
  std::string upper(name);
  for (char& c : upper)
    c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  for (const auto& [n, type] : kSniffers) {
    if (n == upper) return type;
  }
  return std::nullopt;
}

// The section keeps prefixes in the configuration's own type and loopback addresses as texts.
struct SectionValues {
  static listener::config::TunPrefix Prefix(const config::Prefix& p) { return {p.address, p.bits}; }
  static std::optional<boost::asio::ip::address> Address(const std::string& text) {
    boost::system::error_code ec;
    const auto address = boost::asio::ip::make_address(text, ec);
    if (ec) return std::nullopt;
    return address;
  }
};

}  // namespace

listener::config::Tun Tun::Settings() const {
  listener::config::Tun settings = listener::config::TunSettingsOf<SectionValues>(*this);
  settings.Enable = Enable;
  return settings;
}

Tun ParseTun(const RawTun& raw, const DNS& dns) {
  Tun tun;
  static_cast<RawTun&>(tun) = raw;
  Prefix range = dns.FakeIPRange ? *dns.FakeIPRange : *Prefix::Parse("198.18.0.1/16");
  range.bits = 30;
  tun.Inet4Address = {range};
  return tun;
}

Result<SnifferConfig> ParseSniffer(const RawSniffer& raw, const RuleProviderMap& rule_providers) {
  SnifferConfig out;
  out.Enable = raw.Enable;
  out.ForceDnsMapping = raw.ForceDnsMapping;
  out.ParsePureIp = raw.ParsePureIp;

  if (!raw.Sniff.empty()) {
    for (const auto& [name, entry] : raw.Sniff) {
      auto ports = common::utils::NewUnsignedRangesFromList<uint16_t>(entry.Ports);
      if (!ports) return ports.error();
      auto type = SnifferByName(name);
      if (!type) return Errorf("not find the sniffer[%s]", name);
      out.Sniffers[*type] = {entry.OverrideDest.value_or(raw.OverrideDest), std::move(*ports)};
    }
  } else {
    const Texts sniffing = raw.Sniffing.value_or(Texts{});
    if (raw.Enable && !sniffing.empty()) log::Warnln("Deprecated: Use Sniff instead");
    auto ports = common::utils::NewUnsignedRangesFromList<uint16_t>(raw.Ports);
    if (!ports) return ports.error();
    for (const std::string& name : sniffing) {
      auto type = SnifferByName(name);
      if (!type) return Errorf("not find the sniffer[%s]", name);
      out.Sniffers[*type] = {raw.OverrideDest, *ports};
    }
  }

  auto force = ParseDomain(raw.ForceDomain, nullptr, "sniffer.force-domain", rule_providers);
  if (!force) return force.error();
  out.ForceDomain = std::move(*force);
  auto src = ParseIPCIDR(raw.SkipSrcAddress.value_or(Texts{}), nullptr, "sniffer.skip-src-address",
                         rule_providers);
  if (!src) return Errorf("error in skip-src-address, error:%w", src.error());
  out.SkipSrcAddress = std::move(*src);
  auto dst = ParseIPCIDR(raw.SkipDstAddress.value_or(Texts{}), nullptr, "sniffer.skip-dst-address",
                         rule_providers);
  if (!dst) return Errorf("error in skip-dst-address, error:%w", dst.error());
  out.SkipDstAddress = std::move(*dst);
  auto skip = ParseDomain(raw.SkipDomain, nullptr, "sniffer.skip-domain", rule_providers);
  if (!skip) return skip.error();
  out.SkipDomain = std::move(*skip);
  return out;
}

}  // namespace tarsel::config
