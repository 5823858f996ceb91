#pragma once
// HTTP/3 for one DNS-over-HTTPS upstream: requests on one kept QUIC connection to the server
// address chosen when the client was made; a new connection once that one has ended. Also the
// race that decides between QUIC and TLS for an upstream that allows both.
#include <memory>
#include <mutex>
#include <string>

#include "common/net/conn/addr.h"
#include "component/ca/tls_config.h"
#include "component/http/url.h"
#include "dns/doh_transport.h"
#include "dns/doh_turn.h"
#include "tunnel/dns_dialer.h"

namespace tarsel::transport::quic {
class QuicConn;
}  // namespace tarsel::transport::quic

namespace tarsel::dns {

// A QUIC connection that ended in a way a new connection cures: an idle time-out, or a close
// with code 0 by either side.
bool isQUICRetryError(const Error& err);
// Why `c` ended, marked for isQUICRetryError when a new connection cures it. On c's executor,
// once it has ended.
Error quicEndedError(transport::quic::QuicConn& c);

class dohHttp3Client : public dohTransport, public std::enable_shared_from_this<dohHttp3Client> {
 public:
  // `tls` is complete (GetTLSConfig); its server name is the URL's host.
  dohHttp3Client(component::http::Url url, common::net::conn::Addr server,
                 std::shared_ptr<tunnel::DNSDialer> dialer, component::ca::TLSConfigPtr tls);
  ~dohHttp3Client() override;

  common::net::conn::Task<Result<dohResponse>> Get(std::shared_ptr<const std::string> url,
                                                   context::cancel::ContextPtr caller) override;
  // Afterwards every request fails with "use of closed network connection".
  void Close() override;

  // The address every QUIC connection of this client goes to.
  const common::net::conn::Addr& Server() const { return server_; }

 private:
  struct Connection;
  // The kept connection, or a new one when there is none or it has ended.
  common::net::conn::Task<Result<std::shared_ptr<Connection>>> current(
      context::cancel::ContextPtr ctx);
  common::net::conn::Task<Result<std::shared_ptr<Connection>>> connect(
      context::cancel::ContextPtr ctx);

  const component::http::Url url_;
  const common::net::conn::Addr server_;
  const std::shared_ptr<tunnel::DNSDialer> dialer_;
  const component::ca::TLSConfigPtr tls_;
  std::mutex mu_;  // over current_ and closed_
  std::shared_ptr<Connection> current_;
  bool closed_ = false;
  // Connections are made one at a time.
  dohTurn dialing_;
};

// The server's address for QUIC: the URL's host and port resolved by dialling "udp" through
// the dialer (nothing is sent). Fails with "failed to dial: %w".
common::net::conn::Task<Result<common::net::conn::Addr>> resolveH3Server(
    std::shared_ptr<tunnel::DNSDialer> dialer, const component::http::Url& url,
    context::cancel::ContextPtr ctx);

// Races a QUIC handshake to `server` against a TLS handshake to the URL's host and port; no
// error means HTTP/3 is to be used. `tls` is the client's settings; `shown` names the URL in
// errors and logs.
common::net::conn::Task<Error> probeH3(std::shared_ptr<tunnel::DNSDialer> dialer,
                                       component::http::Url url, std::string shown,
                                       common::net::conn::Addr server,
                                       component::ca::TLSConfigPtr tls,
                                       context::cancel::ContextPtr ctx);

}  // namespace tarsel::dns
