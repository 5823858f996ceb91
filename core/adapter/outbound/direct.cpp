/*
 * Opens TCP connections and UDP sockets from this machine, with the loopback detector applied at
 * both ends of a call: the metadata is checked before anything is dialled, and the resulting
 * connection is wrapped so that the detector knows it later. TCP leaves the name lookup to the
 * dialer, while UDP needs an address beforehand and gets it from ResolveUDP.
 */
#include "adapter/outbound/direct.h"

#include "adapter/outbound/conn.h"
#include "adapter/outbound/resolve.h"
#include "component/dialer/dialer.h"
#include "component/resolver/resolver.h"

namespace tarsel::adapter::outbound {

namespace dialer = component::dialer;
namespace loopback = component::loopback;
namespace resolver = component::resolver;

Direct::Direct(BaseOption opt, std::shared_ptr<loopback::Detector> loopBack)
    : Base(std::move(opt)), loopBack_(std::move(loopBack)) {}

Task<Result<constant::ConnPtr>> Direct::DialContext(context::ContextPtr ctx,
                                                    constant::MetadataPtr metadata) {
  if (Error err = loopback::CheckConn(loopBack_, *metadata)) co_return err;
  auto opts = DialOptions();
  opts.push_back(dialer::WithResolver(DirectHostResolver()));
  auto c = co_await dialer::DialContext(ctx, "tcp", metadata->RemoteAddress(), std::move(opts));
  if (!c) co_return c.error();
  // The detector's wrapper goes on first and the chain wrapper around it; without the former,
  // later CheckConn calls could not recognise this connection.
  co_return NewConn(loopback::NewConn(loopBack_, *c), *this);
}

Task<Result<constant::PacketConnPtr>> Direct::ListenPacketContext(context::ContextPtr ctx,
                                                                  constant::MetadataPtr metadata) {
  if (Error err = loopback::CheckPacketConn(loopBack_, *metadata)) co_return err;
  if (Error err = co_await ResolveUDP(ctx, metadata)) co_return err;
  // Read after ResolveUDP, which may have replaced DstIP. It stays empty when the metadata has
  // neither a name nor an address.
  std::optional<boost::asio::ip::address> remote;
  if (metadata->DstIP) remote = constant::Unmap(*metadata->DstIP);
  auto pc = co_await dialer::ListenPacket("udp", "", remote, DialOptions());
  if (!pc) co_return pc.error();
  co_return NewPacketConn(loopback::NewPacketConn(loopBack_, *pc), *this);
}

Task<Error> Direct::ResolveUDP(context::ContextPtr, constant::MetadataPtr metadata) {
  if (metadata->Host.empty()) co_return Error{};
  auto direct = resolver::DirectHostResolver.load();
  if (metadata->DstIP && direct == resolver::DefaultResolver.load()) co_return Error{};
  auto ip = co_await resolveIPWithResolver(metadata->Host, Prefer(), direct);
  if (!ip) co_return Errorf("can't resolve ip: %w", ip.error());
  // Written into the caller's metadata, so the new address is visible there as well.
  metadata->DstIP = *ip;
  co_return Error{};
}

namespace {

// Fills BaseOption by hand, so both built-in adapters have UDP on and carry no settings from an
// entry.
std::shared_ptr<Direct> NewBuiltInDirect(std::string name, constant::AdapterType type) {
  BaseOption opt;
  opt.Name = std::move(name);
  opt.Type = type;
  opt.UDP = true;
  return std::make_shared<Direct>(std::move(opt), loopback::Detector::NewDetector());
}

}  // namespace

std::shared_ptr<Direct> NewDirect() {
  return NewBuiltInDirect("DIRECT", constant::AdapterType::Direct);
}

std::shared_ptr<Direct> NewCompatible() {
  return NewBuiltInDirect("COMPATIBLE", constant::AdapterType::Compatible);
}

std::shared_ptr<Direct> NewDirectWithOption(const DirectOption& option) {
  BaseOption opt =
      NewBaseOption(option.Name, "", constant::AdapterType::Direct, true, option.Basic);
  opt.DialerProxy.clear();  // it dials by itself: "dialer-proxy" has no effect on it
  return std::make_shared<Direct>(std::move(opt), loopback::Detector::NewDetector());
}

}  // namespace tarsel::adapter::outbound
