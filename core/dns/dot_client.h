#pragma once
// DNS over TLS: queries framed as over TCP, inside TLS to the server, on connections kept for
// reuse (at most 8 idle ones) unless "disable-reuse" is "true".
#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "common/deque/deque.h"
#include "component/ca/tls_config.h"
#include "dns/client.h"

namespace tarsel::dns {

class dnsOverTLS : public dnsClient, public std::enable_shared_from_this<dnsOverTLS> {
 public:
  static constexpr int64_t kMaxIdleConnections = 8;

  dnsOverTLS(std::string host, std::string port, std::shared_ptr<dnsDialer> dialer,
             bool skipCertVerify, std::string nameCertVerify, bool disableReuse);
  // Idle connections do not outlive the client.
  ~dnsOverTLS() override { Close(); }

  std::string Address() const override { return "tls://" + JoinHostPort(host_, port_); }
  awaitable<Result<Message>> ExchangeContext(const Message& msg) override;
  void ResetConnection() override;
  Error Close();

  // The connections waiting for the next query.
  int64_t IdleConnections();

 private:
  // Takes the most recently used idle connection; null when none.
  common::net::conn::ConnPtr takeIdle();
  // Keeps `c` for the next query, pushing out the oldest when the queue is full.
  void putIdle(common::net::conn::ConnPtr c);
  common::net::conn::Task<Result<common::net::conn::ConnPtr>> dial();
  // The exchange's task; `gone` is set once the caller stopped waiting.
  common::net::conn::Task<Result<Message>> exchange(std::vector<uint8_t> wire, uint16_t id,
                                                    std::shared_ptr<std::atomic<bool>> gone);

  std::string port_;
  std::string host_;
  std::shared_ptr<dnsDialer> dialer_;
  bool skipCertVerify_;
  std::string nameCertVerify_;
  bool disableReuse_;
  std::mutex access_;
  common::deque::Deque<common::net::conn::ConnPtr> connections_;
  // The server's latest session ticket: a new connection resumes instead of a full handshake.
  std::shared_ptr<component::ca::SessionCache> sessions_;
};

// `addr` is "host:port"; parameters read: "skip-cert-verify", "name-cert-verify",
// "disable-reuse". Never fails.
std::shared_ptr<dnsOverTLS> newDoTClient(const std::string& addr,
                                         std::shared_ptr<component::resolver::Resolver> r,
                                         const std::map<std::string, std::string>& params,
                                         std::shared_ptr<constant::ProxyAdapter> proxy_adapter,
                                         const std::string& proxy_name);

}  // namespace tarsel::dns
