/*
 * Ends DNS traffic inside the process: a stream becomes one end of an in-memory pipe whose other
 * end a detached task serves, and packets go to a connection made by NewDnsPacketConn. Both are
 * wrapped with the adapter's chains before they are returned.
 */
#include "adapter/outbound/dns.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/this_coro.hpp>

#include "adapter/outbound/conn.h"
#include "adapter/outbound/dns_packet_conn.h"
#include "common/net/deadline/pipe.h"
#include "component/resolver/resolver.h"
#include "log/log.h"

namespace tarsel::adapter::outbound {

Dns::Dns(BaseOption opt) : Base(std::move(opt)) {}

Task<Result<constant::ConnPtr>> Dns::DialContext(context::ContextPtr, constant::MetadataPtr) {
  auto ex = co_await boost::asio::this_coro::executor;
  auto ends = common::net::deadline::Pipe(ex);
  // The task holds the server end through its capture, so serving goes on after this call has
  // returned and ends when RelayDnsConn does, for instance once the client end is closed.
  boost::asio::co_spawn(
      ex,
      [server = ends.second]() -> Task<void> {
        co_await component::resolver::RelayDnsConn(server, std::chrono::seconds(0));
      },
      boost::asio::detached);
  co_return NewConn(ends.first, *this);
}

Task<Result<constant::PacketConnPtr>> Dns::ListenPacketContext(context::ContextPtr ctx,
                                                               constant::MetadataPtr metadata) {
  std::string source = metadata->SourceAddress();
  if (metadata->SrcIP) {
    source = common::net::conn::JoinHostPort(constant::Unmap(*metadata->SrcIP).to_string(),
                                             metadata->SrcPort);
  }
  log::Debugln("[DNS] hijack udp:%s from %s", metadata->RemoteAddress(), source);
  // The result is dropped because this ResolveUDP has no failing path.
  co_await ResolveUDP(std::move(ctx), metadata);
  auto ex = co_await boost::asio::this_coro::executor;
  co_return NewPacketConn(NewDnsPacketConn(ex), *this);
}

Task<Error> Dns::ResolveUDP(context::ContextPtr, constant::MetadataPtr metadata) {
  // An address that is already set stays as it is.
  if (!metadata->DstIP) metadata->DstIP = boost::asio::ip::make_address_v4("127.0.0.2");
  co_return Error{};
}

std::shared_ptr<Dns> NewDnsWithOption(const DnsOption& option) {
  BaseOption opt = NewBaseOption(option.Name, "", constant::AdapterType::Dns, true, option.Basic);
  opt.DialerProxy.clear();  // answered inside the engine: it dials nothing
  return std::make_shared<Dns>(std::move(opt));
}

}  // namespace tarsel::adapter::outbound
