#include "listener/sockets/tcp_servers.h"

#include <boost/algorithm/string/split.hpp>

namespace tarsel::listener::sockets {

std::vector<std::string> SplitListen(const std::string& listen) {
  std::vector<std::string> items;
  boost::algorithm::split(items, listen, [](char c) { return c == ','; });
  return items;
}

Error TcpServers::ListenEach(Executor ex, const component::listen::ListenConfig& lc,
                             const std::vector<std::string>& addresses,
                             const TcpServer::OnAccept& on_accept, TcpServer::Opening opening,
                             const AfterBind& after_bind) {
  for (const std::string& address : addresses) {
    auto tcp = TcpServer::Listen(ex, lc, address, on_accept, opening);
    if (!tcp) {
      Close();
      return tcp.error();
    }
    servers_.push_back(*tcp);
    if (!after_bind) continue;
    if (Error err = after_bind()) {
      Close();
      return err;
    }
  }
  return {};
}

std::vector<common::net::conn::Addr> TcpServers::AddrList() const {
  std::vector<common::net::conn::Addr> out;
  for (const auto& t : servers_)
    out.push_back(t->LocalAddr());
  return out;
}

Error TcpServers::Close() {
  Error last;
  for (const auto& t : servers_) {
    if (Error err = t->Close()) last = err;
  }
  return last;
}

}  // namespace tarsel::listener::sockets
