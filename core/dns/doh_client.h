#pragma once
// DNS over HTTPS (RFC 8484): each query as a GET with the message in "dns=", over HTTP/1.1 on
// TLS ("https") or plain TCP ("http"). QUIC is not part of this build, so HTTP/3 is never used.
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "dns/client.h"

namespace tarsel::dns {

class dnsOverHTTPS : public dnsClient, public std::enable_shared_from_this<dnsOverHTTPS> {
 public:
  dnsOverHTTPS(std::string url, std::shared_ptr<dnsDialer> dialer,
               std::vector<std::string> httpVersions, bool skipCertVerify,
               std::string nameCertVerify);

  // The URL with its password masked.
  std::string Address() const override { return addr_; }
  awaitable<Result<Message>> ExchangeContext(const Message& msg) override;
  // Every request opens a connection of its own, so there is nothing to drop.
  void ResetConnection() override {}

 private:
  common::net::conn::Task<Result<Message>> exchangeHTTPS(const Message& query);

  std::string url_;   // as configured, credentials included: they go as basic authentication
  std::string addr_;  // masked
  std::shared_ptr<dnsDialer> dialer_;
  std::vector<std::string> httpVersions_;
  bool skipCertVerify_;
  std::string nameCertVerify_;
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
