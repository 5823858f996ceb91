#pragma once
// Service: the server side of TrustTunnel as a request handler of the engine's HTTP server
// (HTTP/1.1 and HTTP/2) and as the server of accepted QUIC connections (HTTP/3). Credentials are
// tested first, whatever the method (407), then the method (405); "_check" is answered and ended,
// "_icmp" refused (501), "_udp2" becomes a packet connection once its first frame arrived, any
// other authority a TCP stream to it.
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "common/net/conn/conn.h"
#include "common/net/conn/packet_conn.h"
#include "component/http2/handler.h"
#include "transport/quic/http3/live_session.h"

namespace tarsel::transport::trusttunnel {

// Where accepted streams go. Both receive the client's address and the user name.
struct ServiceHandler {
  // Takes the stream to "host:port" over; returns at once.
  std::function<void(common::net::conn::ConnPtr stream, std::string destination,
                     common::net::conn::Addr source, std::string user)>
      NewConnection;
  // Serves the flow (each read names its datagram's destination) until it ends.
  std::function<common::net::conn::Task<void>(common::net::conn::PacketConnPtr flow,
                                              common::net::conn::Addr source, std::string user)>
      NewPacketConnection;
};

class Service {
 public:
  Service(std::map<std::string, std::string> users, ServiceHandler handler)
      : users_(std::move(users)), handler_(std::move(handler)) {}

  // The user name of an accepted "Proxy-Authorization" value; the password is compared in
  // constant time.
  std::optional<std::string> Verify(std::string_view authorization) const;

  common::net::conn::Task<void> ServeHTTP(component::http2::ServerRequest& request,
                                          component::http2::ResponseWriter& writer) const;

  // The handler for the HTTP server; the service must outlive it.
  component::http2::Handler Handler() const;

  // Serves the CONNECT requests of one accepted QUIC connection (HTTP/3) until it ends; runs
  // on the connection's executor. The QUIC server hands connections over once their handshake
  // is done, so 0-RTT requests (replayable) are acted on only then.
  static common::net::conn::Task<void> ServeQuic(std::shared_ptr<const Service> service,
                                                 std::shared_ptr<quic::QuicConn> quic);

  struct Exchange;

 private:
  common::net::conn::Task<void> Serve(Exchange& exchange) const;
  static common::net::conn::Task<void> ServeH3Stream(std::shared_ptr<const Service> service,
                                                     std::shared_ptr<quic::http3::LiveSession> live,
                                                     uint64_t stream);

  std::map<std::string, std::string> users_;
  ServiceHandler handler_;
};

}  // namespace tarsel::transport::trusttunnel
