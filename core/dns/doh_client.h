#pragma once
// DNS over HTTPS (RFC 8484): each query as a GET with the message in "dns=", over HTTP/2 or
// HTTP/1.1 on TLS ("https"), HTTP/3 on QUIC when allowed, or HTTP/1.1 on plain TCP ("http").
// An upstream that allows both HTTP/3 and TLS races a QUIC handshake against a TLS one when
// its client is made and keeps the faster kind until the client is re-made.
//
// One HTTP client with its connections is kept between queries. A failed query leaves a new
// client behind, and a query that timed out on a kept client (or whose QUIC connection ended
// cleanly or went idle) is tried again on a new one, twice at most.
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "dns/client.h"
#include "dns/doh_transport.h"
#include "dns/doh_turn.h"

namespace tarsel::dns {

class dnsOverHTTPS : public dnsClient, public std::enable_shared_from_this<dnsOverHTTPS> {
 public:
  dnsOverHTTPS(std::string url, std::shared_ptr<dnsDialer> dialer,
               std::vector<std::string> httpVersions, bool skipCertVerify,
               std::string nameCertVerify);

  // The URL with its password masked.
  std::string Address() const override { return addr_; }
  awaitable<Result<Message>> ExchangeContext(const Message& msg) override;
  // Drops the kept client: the next query opens new connections.
  void ResetConnection() override;
  ~dnsOverHTTPS() override;

  // The client kept now, or null (tests look at how it was replaced).
  std::shared_ptr<dohTransport> CurrentClient();

 private:
  struct Obtained {
    std::shared_ptr<dohTransport> client;
    bool kept = false;
  };
  using Made = Result<std::shared_ptr<dohTransport>>;
  common::net::conn::Task<Result<Obtained>> getClient(context::cancel::ContextPtr caller);
  // Makes a client; with HTTP/3 allowed this probes the server. Runs under `creating_`.
  common::net::conn::Task<Made> createClient(context::cancel::ContextPtr caller);
  // Closes the kept client and stores a new one (or none when it cannot be made).
  common::net::conn::Task<Made> resetClient(Error cause, context::cancel::ContextPtr caller);

  // A query on its way: packed with id 0, and when its request on the kept client failed
  // already, that client and the failure.
  struct Query {
    std::vector<uint8_t> wire;
    std::shared_ptr<dohTransport> kept;
    std::optional<Error> first_failure;
  };
  // `caller` ends when the caller gives up: the request stops, and the client stays.
  common::net::conn::Task<Result<Message>> exchange(std::shared_ptr<const Query> query,
                                                    context::cancel::ContextPtr caller);
  common::net::conn::Task<Result<Message>> exchangeHTTPS(std::shared_ptr<dohTransport> client,
                                                         std::shared_ptr<const Query> query,
                                                         context::cancel::ContextPtr caller);
  // The answer in a response to `wire`, or why there is none.
  Result<Message> answerOf(Result<dohResponse> response, const std::vector<uint8_t>& wire) const;

  std::string url_;   // as configured, credentials included: they go as basic authentication
  std::string addr_;  // masked
  std::shared_ptr<dnsDialer> dialer_;
  std::vector<std::string> httpVersions_;
  bool skipCertVerify_;
  std::string nameCertVerify_;
  std::mutex clientMu_;
  std::shared_ptr<dohTransport> client_;
  // Making, re-making and closing the client (probing included) happen one at a time; queries
  // that find a client kept do not wait for it.
  dohTurn creating_;
};

// Parameters read: "h3", "skip-cert-verify", "name-cert-verify". Never fails, dials nothing.
std::shared_ptr<dnsOverHTTPS> newDoHClient(const std::string& url,
                                           std::shared_ptr<component::resolver::Resolver> r,
                                           bool preferH3,
                                           const std::map<std::string, std::string>& params,
                                           std::shared_ptr<constant::ProxyAdapter> proxy_adapter,
                                           const std::string& proxy_name);

// The URL with the password of its user information replaced by "xxxxx".
std::string MaskURLPassword(const std::string& url);

}  // namespace tarsel::dns
