#include "listener/mieru/sockets.h"

#include <boost/asio/strand.hpp>

namespace tarsel::listener::mieru {

namespace conn = common::net::conn;

Error MieruSockets::ListenEachUdp(conn::Executor ex, const component::listen::ListenConfig& lc,
                                  const std::vector<std::string>& addresses,
                                  const transport::mieru::DatagramPeers::OnPeer& on_peer) {
  for (const std::string& address : addresses) {
    Result<conn::PacketConnPtr> socket =
        lc.ListenPacket(boost::asio::make_strand(ex), "udp", address);
    if (!socket) {
      Close();
      return socket.error();
    }
    auto peers = std::make_shared<transport::mieru::DatagramPeers>(*socket, on_peer);
    peers->Start();
    udp_.push_back(std::move(peers));
  }
  return {};
}

std::vector<conn::Addr> MieruSockets::AddrList() const {
  std::vector<conn::Addr> out = tcp_.AddrList();
  for (const auto& peers : udp_)
    out.push_back(peers->LocalAddr());
  return out;
}

Error MieruSockets::Close() {
  Error err = tcp_.Close();
  for (const auto& peers : udp_)
    peers->Close();
  udp_.clear();
  return err;
}

}  // namespace tarsel::listener::mieru
