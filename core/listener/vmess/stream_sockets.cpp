#include "listener/vmess/stream_sockets.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/strand.hpp>

#include "common/net/conn/connection_places.h"
#include "log/log.h"

namespace tarsel::listener::vmess {

namespace conn = common::net::conn;
namespace mkcp = transport::mkcp;

namespace {

// Ends when the listener closes: Accept fails only then.
conn::Task<void> AcceptConversations(std::shared_ptr<mkcp::Listener> l,
                                     sockets::TcpServer::OnAccept on_accept) {
  for (;;) {
    Result<conn::ConnPtr> c = co_await l->Accept();
    if (!c) co_return;
    on_accept(*c);
  }
}

// Ends when the listener closes.
conn::Task<void> AcceptMekyaStreams(std::shared_ptr<transport::mekya::Listener> l,
                                    sockets::TcpServer::OnAccept on_stream) {
  for (;;) {
    Result<conn::ConnPtr> c = co_await l->Accept();
    if (!c) co_return;
    on_stream(*c);
  }
}

}  // namespace

Result<std::shared_ptr<transport::mekya::Listener>> StreamSockets::StartMekya(
    const sockets::ListenerStart& start, const transport::mekya::Config& cfg,
    const sockets::TcpServer::OnAccept& on_stream) {
  if (cfg.KCP.Seed.empty())
    log::Warnln("mekya: listening without a kcp seed: any client can open conversations");
  // The mKCP side of every session lives on one strand.
  auto strand = boost::asio::make_strand(start.ex);
  Result<std::shared_ptr<transport::mekya::Listener>> l =
      transport::mekya::Listener::Listen(strand, cfg);
  if (!l) return l.error();
  mekya_ = *l;
  boost::asio::co_spawn(strand, AcceptMekyaStreams(*l, on_stream), boost::asio::detached);
  return *l;
}

Error StreamSockets::ListenMkcpEach(const sockets::ListenerStart& start,
                                    const std::vector<std::string>& addresses,
                                    const mkcp::Config& cfg,
                                    const sockets::TcpServer::OnAccept& on_accept) {
  // Without a seed a datagram authenticates with a keyless checksum: anyone can open
  // conversations, which only the listener's caps bound.
  if (cfg.Seed.empty())
    log::Warnln("mkcp: listening without a seed: any sender can open conversations");
  for (const std::string& address : addresses) {
    // The socket and all its conversations live on one connection place: with the runtime's
    // single-threaded contexts a datagram's read, its conversation's flush and the relay of its
    // bytes then run on one thread, instead of each resumption moving between the pool's.
    conn::ConnectionPlace place = conn::PlaceConnection(start.ex);
    const conn::Executor ex = conn::ConnectionExecutor(place);
    Result<conn::PacketConnPtr> pc = start.lc.ListenPacket(ex, "udp", address);
    if (!pc) {
      Close();
      return pc.error();
    }
    Result<std::shared_ptr<mkcp::Listener>> l = mkcp::Listener::Listen(*pc, cfg);
    if (!l) {
      (*pc)->Close();
      Close();
      return l.error();
    }
    mkcp_.push_back(*l);
    places_.push_back(std::move(place.lease));
    boost::asio::co_spawn(ex, AcceptConversations(*l, on_accept), boost::asio::detached);
  }
  return {};
}

std::vector<conn::Addr> StreamSockets::AddrList() const {
  std::vector<conn::Addr> out = sockets::TcpServers::AddrList();
  for (const auto& l : mkcp_)
    out.push_back(l->LocalAddr());
  return out;
}

Error StreamSockets::Close() {
  Error last = sockets::TcpServers::Close();
  // A listener's state belongs to its executor; closing there also ends its conversations.
  for (const auto& l : mkcp_)
    boost::asio::dispatch(l->get_executor(), [l] { l->Close(); });
  places_.clear();
  if (mekya_) mekya_->Close();
  return last;
}

}  // namespace tarsel::listener::vmess
