#include "adapter/outbound/base.h"

#include <boost/uuid/uuid_io.hpp>
#include <nlohmann/json.hpp>

#include "adapter/outbound/basic_option.h"
#include "adapter/outbound/conn.h"
#include "adapter/outbound/resolve.h"
#include "component/resolver/resolver.h"

namespace tarsel::adapter::outbound {

namespace dialer = component::dialer;

const Error ErrNoSupport = Error::New("no support");

Base::Base(BaseOption opt) : Base(std::move(opt), common::utils::NewUUIDV4()) {}

Base::Base(BaseOption opt, common::utils::UUID id)
    : name_(std::move(opt.Name)),
      addr_(std::move(opt.Addr)),
      tp_(opt.Type),
      pdName_(std::move(opt.ProviderName)),
      udp_(opt.UDP),
      xudp_(opt.XUDP),
      tfo_(opt.TFO),
      mpTcp_(opt.MPTCP),
      iface_(std::move(opt.Interface)),
      rmark_(opt.RoutingMark),
      prefer_(opt.Prefer),
      dialerProxy_(std::move(opt.DialerProxy)),
      id_(id) {}

Base::Base(BaseOption opt, const BasicOption& basic) : Base(std::move(opt)) {
  dialer_ = basic.NewDialer(Base::DialOptions());
}

Task<Result<constant::ConnPtr>> Base::DialContext(context::ContextPtr, constant::MetadataPtr) {
  co_return ErrNoSupport;
}

Task<Result<constant::ConnPtr>> Base::DialStream(context::ContextPtr ctx, const StreamStep& step) {
  auto raw = co_await dialer_->DialContext(ctx, "tcp", addr_);
  if (!raw) co_return Errorf("%s connect error: %w", addr_, raw.error());
  common::net::conn::ConnPtr server = *raw;
  co_return co_await StreamOver(ctx, server, step);
}

Task<Result<constant::ConnPtr>> Base::StreamOver(context::ContextPtr ctx,
                                                 common::net::conn::ConnPtr server,
                                                 const StreamStep& step) {
  Task<Result<common::net::conn::ConnPtr>> stepping = step(ctx, server);
  auto stream = co_await std::move(stepping);
  if (!stream) {
    server->Close();
    co_return stream.error();
  }
  co_return NewConn(*stream, *this);
}

Task<Result<Base::ServerSocket>> Base::ListenServerUDP(context::ContextPtr ctx) {
  Result<boost::asio::ip::udp::endpoint> server = co_await resolveUDPAddr("udp", Addr(), Prefer());
  if (!server) co_return server.error();
  const common::net::conn::Addr remote =
      common::net::conn::Addr::Udp(server->address(), server->port());
  Result<common::net::conn::PacketConnPtr> pc =
      co_await dialer_->ListenPacket(ctx, "udp", "", remote);
  if (!pc) co_return pc.error();
  co_return ServerSocket{std::move(*pc), remote};
}

Task<Result<constant::PacketConnPtr>> Base::ListenPacketContext(context::ContextPtr,
                                                                constant::MetadataPtr) {
  co_return ErrNoSupport;
}

constant::ProxyInfo Base::ProxyInfo() const {
  constant::ProxyInfo info;
  info.XUDP = xudp_;
  info.TFO = tfo_;
  info.MPTCP = mpTcp_;
  info.SMUX = false;
  info.Interface = iface_;
  info.RoutingMark = static_cast<int>(rmark_);
  info.ProviderName = pdName_;
  info.DialerProxy = dialerProxy_;
  return info;
}

std::string Base::MarshalJSON() const {
  nlohmann::ordered_json j;
  j["id"] = boost::uuids::to_string(id_);
  j["type"] = constant::String(tp_);
  return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::vector<dialer::Option> Base::DialOptions() const {
  std::vector<dialer::Option> opts;
  if (!iface_.empty()) opts.push_back(dialer::WithInterface(iface_));
  if (rmark_ != 0) opts.push_back(dialer::WithRoutingMark(rmark_));
  if (prefer_ == constant::IPv4Only) {
    opts.push_back(dialer::WithOnlySingleStack(true));
  } else if (prefer_ == constant::IPv6Only) {
    opts.push_back(dialer::WithOnlySingleStack(false));
  } else if (prefer_ == constant::IPv4Prefer) {
    opts.push_back(dialer::WithPreferIPv4());
  } else if (prefer_ == constant::IPv6Prefer) {
    opts.push_back(dialer::WithPreferIPv6());
  }
  if (tfo_) opts.push_back(dialer::WithTFO(true));
  if (mpTcp_) opts.push_back(dialer::WithMPTCP(true));
  return opts;
}

Task<Error> Base::ResolveUDP(context::ContextPtr, constant::MetadataPtr metadata) {
  if (metadata->DstIP) co_return Error{};
  auto ip = co_await resolveIPWithResolver(metadata->Host, prefer_,
                                           component::resolver::DefaultResolver.load());
  if (!ip) co_return Errorf("can't resolve ip: %w", ip.error());
  metadata->DstIP = *ip;
  co_return Error{};
}

std::string JoinServerAddr(const std::string& host, uint16_t port) {
  if (host.find(':') != std::string::npos) return "[" + host + "]:" + std::to_string(port);
  return host + ":" + std::to_string(port);
}

}  // namespace tarsel::adapter::outbound
