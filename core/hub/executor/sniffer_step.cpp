#include "hub/executor/sniffer_step.h"

namespace tarsel::hub::executor {

namespace sniffer = component::sniffer;

namespace {

constant::sniffer::Type ToType(config::SnifferType type) {
  switch (type) {
    case config::SnifferType::HTTP:
      return constant::sniffer::HTTP;
    case config::SnifferType::QUIC:
      return constant::sniffer::QUIC;
    case config::SnifferType::TLS:
      break;
  }
  return constant::sniffer::TLS;
}

template <class Out, class In>
std::vector<std::shared_ptr<Out>> Mutable(const std::vector<std::shared_ptr<const In>>& in) {
  std::vector<std::shared_ptr<Out>> out;
  out.reserve(in.size());
  // The dispatcher only reads the matchers.
  for (const auto& m : in)
    out.push_back(std::const_pointer_cast<Out>(m));
  return out;
}

}  // namespace

std::pair<std::shared_ptr<sniffer::Dispatcher>, Error> NewSnifferDispatcher(
    const config::SnifferConfig& section) {
  sniffer::Config c;
  c.Enable = section.Enable;
  for (const auto& [type, entry] : section.Sniffers) {
    c.Sniffers[ToType(type)] = sniffer::SnifferConfig{entry.OverrideDest, entry.Ports};
  }
  c.ForceDomain = Mutable<constant::DomainMatcher>(section.ForceDomain);
  c.SkipSrcAddress = Mutable<constant::IpMatcher>(section.SkipSrcAddress);
  c.SkipDstAddress = Mutable<constant::IpMatcher>(section.SkipDstAddress);
  c.SkipDomain = Mutable<constant::DomainMatcher>(section.SkipDomain);
  c.ForceDnsMapping = section.ForceDnsMapping;
  c.ParsePureIp = section.ParsePureIp;
  return sniffer::NewDispatcher(c);
}

}  // namespace tarsel::hub::executor
