#pragma once
// The Hysteria2 server on one UDP socket: a real HTTP/3 server for everyone, which becomes a
// proxy for a connection once it authenticated (POST /auth with a known password, answered
// 233). Every other request, and an authentication that fails, gets the masquerade answer (404
// without one), so the server looks like an ordinary web server. Before authentication, TCP
// request streams are reset and UDP messages dropped.
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "common/net/conn/packet_conn.h"
#include "transport/quic/server.h"

namespace tarsel::transport::hysteria2 {

namespace nc = common::net::conn;

struct HttpRequest {
  std::string method;
  std::string authority;
  std::string path;
  std::vector<std::pair<std::string, std::string>> headers;  // without pseudo-headers
};

struct HttpAnswer {
  int status = 404;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
};

struct ServerConfig {
  quic::ConnectionConfig quic;
  quic::Connection::ServerTls tls;
  // Salamander key; empty: no obfuscation.
  std::string salamander;
  // Password to user name.
  std::map<std::string, std::string> users;
  uint64_t send_bps = 0;
  uint64_t receive_bps = 0;
  bool ignore_client_bandwidth = false;
  int64_t cwnd = 0;
  std::string bbr_profile;
  size_t udp_mtu = 1197;
  bool udp = true;
  // Answers requests that are not a successful authentication; empty: 404.
  std::function<nc::Task<HttpAnswer>(HttpRequest)> masquerade;
  // An authenticated TCP request: the stream (the OK already sent) and "host:port".
  std::function<void(nc::ConnPtr stream, std::string address, std::string user)> on_tcp;
  // A new UDP session of an authenticated client at `client`.
  std::function<void(nc::PacketConnPtr session, nc::Addr client, std::string user)> on_udp;
};

class Server : public std::enable_shared_from_this<Server> {
 public:
  // Serves on the sockets (owned from now on, all on one executor) until Close. They share
  // one connection table: a client that hops between them keeps its connection.
  static std::shared_ptr<Server> Listen(std::vector<nc::PacketConnPtr> pcs, ServerConfig config);
  static std::shared_ptr<Server> Listen(nc::PacketConnPtr pc, ServerConfig config) {
    return Listen(std::vector<nc::PacketConnPtr>{std::move(pc)}, std::move(config));
  }
  nc::Task<void> Close();
  // The socket's executor, where Close runs.
  nc::Executor get_executor() const { return ex_; }

 private:
  explicit Server(ServerConfig config)
      : config_(std::make_shared<ServerConfig>(std::move(config))) {}
  nc::Task<void> AcceptLoop();

  std::shared_ptr<const ServerConfig> config_;
  std::shared_ptr<quic::Server> quic_;
  nc::Executor ex_;
};

}  // namespace tarsel::transport::hysteria2
