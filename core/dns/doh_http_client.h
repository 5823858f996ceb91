#pragma once
// The HTTP client of one DNS-over-HTTPS upstream: the connections it keeps between queries.
// Over "https" it offers "h2" and "http/1.1" by ALPN; while the server picks "h2" requests are
// multiplexed over a pool of HTTP/2 connections, once it picks "http/1.1" every request goes
// over HTTP/1.1 on a connection of its own. "http" URLs always use HTTP/1.1 over TCP.
#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "common/errors/result.h"
#include "common/net/conn/conn.h"
#include "component/http/url.h"
#include "context/cancel/context.h"
#include "dns/doh_transport.h"
#include "tunnel/dns_dialer.h"

namespace tarsel::component::http2 {
class Transport;
}

namespace tarsel::dns {

class dohHttpClient : public dohTransport {
 public:
  // `url` is the upstream URL; `protocols` the ALPN names allowed ("h2", "http/1.1"). Fails
  // only on a URL that does not parse.
  static Result<std::unique_ptr<dohHttpClient>> Make(const std::string& url,
                                                     std::shared_ptr<tunnel::DNSDialer> dialer,
                                                     std::vector<std::string> protocols,
                                                     bool skipCertVerify,
                                                     std::string nameCertVerify);
  dohHttpClient(component::http::Url url, std::shared_ptr<tunnel::DNSDialer> dialer,
                std::vector<std::string> protocols, bool skipCertVerify,
                std::string nameCertVerify);
  ~dohHttpClient() override;
  dohHttpClient(const dohHttpClient&) = delete;
  dohHttpClient& operator=(const dohHttpClient&) = delete;

  common::net::conn::Task<Result<dohResponse>> Get(std::shared_ptr<const std::string> url,
                                                   context::cancel::ContextPtr caller) override;
  common::net::conn::Task<std::optional<Result<dohResponse>>> GetOnOpenConnection(
      std::shared_ptr<const std::string> dns) override;
  void Close() override;

  // True once a server chose HTTP/2 on a connection of this client.
  bool UsesHTTP2() const { return h2_seen_.load(); }

 private:
  common::net::conn::Task<Result<dohResponse>> getHTTP2(std::shared_ptr<const std::string> url,
                                                        context::cancel::ContextPtr caller);
  common::net::conn::Task<Result<dohResponse>> getHTTP1(std::shared_ptr<const std::string> url,
                                                        context::cancel::ContextPtr caller);
  // One TLS connection that agreed on "h2"; a server that chose otherwise turns this client
  // to HTTP/1.1 and fails with ErrServerChoseHTTP1.
  common::net::conn::Task<Result<common::net::conn::ConnPtr>> dialHTTP2();
  common::net::conn::Task<Result<common::net::conn::ConnPtr>> dialHTTP2Here();

  const component::http::Url url_;
  std::shared_ptr<tunnel::DNSDialer> dialer_;
  const std::vector<std::string> protocols_;
  const bool skipCertVerify_;
  const std::string nameCertVerify_;
  // What every HTTP/2 request of a query shares: the authority, the path without its query,
  // and the fields (with the basic authentication of the URL's credentials).
  std::string authority_;
  std::string path_;
  std::vector<std::pair<std::string, std::string>> fields_;
  std::unique_ptr<component::http2::Transport> h2_;
  std::atomic<bool> http1_{false};
  std::atomic<bool> h2_seen_{false};
};

}  // namespace tarsel::dns
