#include "hub/executor/sniffer_step.h"

#include "component/sniffer/dispatcher.h"

namespace tarsel::hub::executor {

namespace {

namespace sniffer = component::sniffer;

class DispatcherSniffer final : public tunnel::Sniffer {
 public:
  explicit DispatcherSniffer(std::shared_ptr<sniffer::Dispatcher> dispatcher)
      : dispatcher_(std::move(dispatcher)) {}
  bool Enable() const override { return sniffer::Enable(dispatcher_.get()); }
  common::net::conn::Task<bool> TCPSniff(common::net::BufferedConn& conn,
                                         constant::Metadata& metadata) override {
    // The tunnel owns the connection for the whole sniff; the dispatcher only borrows it.
    std::shared_ptr<common::net::BufferedConn> borrowed(std::shared_ptr<void>(), &conn);
    co_return co_await dispatcher_->TCPSniff(borrowed, metadata);
  }

 private:
  std::shared_ptr<sniffer::Dispatcher> dispatcher_;
};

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

std::pair<std::shared_ptr<tunnel::Sniffer>, Error> NewTunnelSniffer(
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
  auto [dispatcher, err] = sniffer::NewDispatcher(c);
  return {std::make_shared<DispatcherSniffer>(std::move(dispatcher)), err};
}

}  // namespace tarsel::hub::executor
