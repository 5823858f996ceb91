#include "listener/tun/tun_handler.h"

#include <charconv>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include "component/resolver/resolver.h"
#include "listener/tun/direct_ping.h"
#include "listener/tun/flow_packet_conn.h"
#include "log/log.h"
#include "transport/socks5/addr.h"

namespace tarsel::listener::tun {

namespace conn = common::net::conn;

namespace {

// Deadline of one hijacked UDP query, and the wait for each query on a hijacked stream.
constexpr auto kUdpQueryDeadline = std::chrono::seconds(5);
constexpr auto kTcpQueryTimeout = std::chrono::seconds(10);

bool InPrefixes(const std::vector<config::TunPrefix>& prefixes, const boost::asio::ip::address& a) {
  for (const auto& p : prefixes)
    if (p.Contains(a)) return true;
  return false;
}

std::string EndpointText(const netstack::Endpoint& e) {
  return conn::JoinHostPort(e.address.to_string(), e.port);
}

conn::Task<void> AnswerQuery(std::vector<uint8_t> query, netstack::Endpoint from,
                             std::shared_ptr<netstack::UdpReply> reply) {
  // The relay answers a failed lookup with SERVFAIL itself; an error here means the datagram
  // was no DNS message, which gets no answer.
  auto answer = co_await component::resolver::RelayDnsPacket(std::move(query));
  if (!answer) co_return;
  reply->Send(std::move(*answer), from);
}

// "address:port", an IPv6 address in brackets.
Result<HijackDestination> ParseAddrPort(const std::string& text) {
  const auto bad = [&](const char* why) { return Errorf("invalid ip:port %q: %s", text, why); };
  std::string host;
  std::string port;
  if (!text.empty() && text[0] == '[') {
    const size_t close = text.find(']');
    if (close == std::string::npos || close + 1 >= text.size() || text[close + 1] != ':')
      return bad("missing port");
    host = text.substr(1, close - 1);
    port = text.substr(close + 2);
  } else {
    const size_t colon = text.rfind(':');
    if (colon == std::string::npos) return bad("missing port");
    host = text.substr(0, colon);
    port = text.substr(colon + 1);
    if (host.find(':') != std::string::npos) return bad("IPv6 address without brackets");
  }
  boost::system::error_code ec;
  const auto address = boost::asio::ip::make_address(host, ec);
  if (ec) return bad("bad address");
  unsigned value = 0;
  const auto [end, err] = std::from_chars(port.data(), port.data() + port.size(), value);
  if (port.empty() || err != std::errc() || end != port.data() + port.size() || value > 65535)
    return bad("bad port");
  return HijackDestination{address, static_cast<uint16_t>(value)};
}

}  // namespace

Result<std::vector<HijackDestination>> ParseDnsHijack(const std::vector<std::string>& texts) {
  std::vector<HijackDestination> out;
  for (std::string text : texts) {
    if (size_t scheme = text.find("://"); scheme != std::string::npos) text.erase(0, scheme + 3);
    if (size_t any = text.find("any"); any != std::string::npos) text.replace(any, 3, "0.0.0.0");
    auto parsed = ParseAddrPort(text);
    if (!parsed) return Errorf("parse dns-hijack url error: %w", parsed.error());
    out.push_back(*parsed);
  }
  return out;
}

bool ShouldHijackDns(const std::vector<HijackDestination>& hijack, const netstack::Endpoint& d) {
  for (const HijackDestination& h : hijack) {
    if (h.address == d.address && h.port == d.port) return true;
    if (h.address.is_unspecified() && d.port == 53) return true;
  }
  return false;
}

TunHandler::TunHandler(conn::Executor executor, handler::ListenerHandlerPtr common,
                       std::vector<HijackDestination> hijack, std::vector<config::TunPrefix> inet4,
                       std::vector<config::TunPrefix> inet6, bool disable_icmp_forwarding,
                       std::chrono::seconds udp_timeout)
    : executor_(std::move(executor)),
      common_(std::move(common)),
      hijack_(std::move(hijack)),
      inet4_(std::move(inet4)),
      inet6_(std::move(inet6)),
      disable_icmp_forwarding_(disable_icmp_forwarding),
      udp_timeout_(udp_timeout) {}

void TunHandler::NewConnection(conn::ConnPtr stream, netstack::Endpoint source,
                               netstack::Endpoint destination) {
  (void)source;
  if (ShouldHijackDns(hijack_, destination)) {
    log::Debugln("[DNS] hijack tcp:%s", EndpointText(destination));
    boost::asio::co_spawn(
        stream->get_executor(),
        [stream]() -> conn::Task<void> {
          co_await component::resolver::RelayDnsConn(stream, kTcpQueryTimeout);
        },
        boost::asio::detached);
    return;
  }
  auto target = transport::socks5::ParseAddrToSocksAddr(
      conn::Addr::Tcp(destination.address, destination.port));
  if (!target) {
    stream->Close();
    return;
  }
  common_->HandleSocket(target->view(), std::move(stream));
}

void TunHandler::NewPacket(std::vector<uint8_t> payload, netstack::Endpoint source,
                           netstack::Endpoint destination,
                           std::shared_ptr<netstack::UdpReply> reply) {
  if (ShouldHijackDns(hijack_, destination)) {
    log::Debugln("[DNS] hijack udp:%s from %s", EndpointText(destination), EndpointText(source));
    // The answer is sent as coming from the hijacked address; the query has its own deadline
    // so that a slow upstream does not keep the task.
    auto task = AnswerQuery(std::move(payload), destination, std::move(reply));
    boost::asio::co_spawn(executor_, std::move(task), boost::asio::detached);
    (void)kUdpQueryDeadline;
    return;
  }
  for (auto it = flows_.begin(); it != flows_.end();) {
    auto live = it->second.lock();
    if (!live || live->closed())
      it = flows_.erase(it);
    else
      ++it;
  }
  std::shared_ptr<FlowPacketConn> flow;
  if (auto it = flows_.find(reply.get()); it != flows_.end()) flow = it->second.lock();
  if (!flow) {
    flow = std::make_shared<FlowPacketConn>(executor_, source, reply, udp_timeout_);
    flows_[reply.get()] = flow;
    boost::asio::co_spawn(
        executor_, common_->ServePacketConn(flow, conn::Addr::Udp(source.address, source.port), {}),
        boost::asio::detached);
  }
  flow->Push(std::move(payload), destination);
}

std::shared_ptr<netstack::EchoForwarder> TunHandler::PrepareEcho(
    const boost::asio::ip::address& source, const boost::asio::ip::address& destination) {
  if (disable_icmp_forwarding_ || InPrefixes(inet4_, destination) ||
      InPrefixes(inet6_, destination) || component::resolver::IsFakeIP(destination)) {
    log::Infoln("[ICMP] %s %s --> %s using fake ping echo", "icmp", source.to_string(),
                destination.to_string());
    return nullptr;
  }
  log::Infoln("[ICMP] %s %s --> %s using DIRECT", "icmp", source.to_string(),
              destination.to_string());
  std::weak_ptr<TunHandler> weak = weak_from_this();
  auto forwarder = OpenDirectPing(
      executor_, destination, [weak, source, destination](std::vector<uint8_t> message) {
        auto self = weak.lock();
        if (self && self->deliver_echo_reply)
          self->deliver_echo_reply(destination, source, std::move(message));
      });
  if (!forwarder) {
    log::Warnln("[ICMP] failed to connect to %s", destination.to_string());
    // Requests of this pair go nowhere, as an unreachable destination's would.
    struct Dropping : netstack::EchoForwarder {
      void Send(std::span<const uint8_t>) override {}
    };
    return std::make_shared<Dropping>();
  }
  log::Debugln("[ICMP] success connect to %s", destination.to_string());
  return *forwarder;
}

}  // namespace tarsel::listener::tun
