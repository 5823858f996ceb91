#pragma once
// DNS over QUIC (RFC 9250): one QUIC connection to the server, shared by every query, each
// query on a bidirectional stream of its own behind a two-byte length. A query that fails on a
// kept connection because that connection went stale is sent again on a new one.
#include <map>
#include <memory>
#include <mutex>
#include <span>
#include <string>

#include "context/cancel/context.h"
#include "dns/client.h"
#include "dns/doh_turn.h"

namespace tarsel::transport::quic {
class QuicStreams;
class StreamConn;
}  // namespace tarsel::transport::quic

namespace tarsel::dns {

// The largest query and answer a stream carries: its length travels in two bytes.
inline constexpr size_t kDoQMaxMessage = 65535;

// Application close codes of RFC 9250.
inline constexpr uint64_t kDoQNoError = 0;
inline constexpr uint64_t kDoQInternalError = 1;

class dnsOverQUIC : public dnsClient, public std::enable_shared_from_this<dnsOverQUIC> {
 public:
  dnsOverQUIC(std::string addr, std::shared_ptr<dnsDialer> dialer, bool skipCertVerify,
              std::string nameCertVerify);
  // The connection does not outlive the client.
  ~dnsOverQUIC() override;

  std::string Address() const override { return addr_; }
  awaitable<Result<Message>> ExchangeContext(const Message& msg) override;
  // Closes the kept connection with DOQ_NO_ERROR; the next query opens a new one.
  void ResetConnection() override;
  Error Close();

 private:
  using StreamsPtr = std::shared_ptr<transport::quic::QuicStreams>;
  using StreamPtr = std::shared_ptr<transport::quic::StreamConn>;

  // The exchange with its retries on a new connection; leaves no connection after a failure.
  common::net::conn::Task<Result<Message>> exchange(std::shared_ptr<const Message> query,
                                                    context::cancel::ContextPtr ctx);
  // One query on one stream.
  common::net::conn::Task<Result<Message>> exchangeQUIC(std::shared_ptr<const Message> query,
                                                        context::cancel::ContextPtr ctx);
  bool hasConnection();
  // The kept connection, or a new one when there is none. `unusable` is a connection the
  // caller could not open a stream on: it is closed and never handed out again.
  common::net::conn::Task<Result<StreamsPtr>> getConnection(context::cancel::ContextPtr ctx,
                                                            StreamsPtr unusable = nullptr);
  // A new stream on the kept connection, or on a new connection when that fails.
  common::net::conn::Task<Result<std::pair<StreamsPtr, StreamPtr>>> openStream(
      StreamsPtr conn, context::cancel::ContextPtr ctx);
  common::net::conn::Task<Result<StreamsPtr>> openConnection(context::cancel::ContextPtr ctx);
  // Closes the kept connection, with DOQ_INTERNAL_ERROR when there is a cause, and forgets it.
  void closeConnWithError(const Error& cause);

  const std::string addr_;
  const std::shared_ptr<dnsDialer> dialer_;
  const bool skipCertVerify_;
  const std::string nameCertVerify_;
  std::mutex connMu_;  // over conn_
  StreamsPtr conn_;
  // Connections are opened one at a time.
  dohTurn opening_;
};

// `addr` is "host:port"; parameters read: "skip-cert-verify", "name-cert-verify". Never fails
// and dials nothing.
std::shared_ptr<dnsOverQUIC> newDoQ(const std::string& addr,
                                    std::shared_ptr<component::resolver::Resolver> r,
                                    const std::map<std::string, std::string>& params,
                                    std::shared_ptr<constant::ProxyAdapter> proxy_adapter,
                                    const std::string& proxy_name);

// The answer in what a server sent on a query's stream: two bytes of length, then that many
// bytes of message (anything after them is ignored). `addr` names the server in errors.
Result<Message> decodeDoQAnswer(std::span<const uint8_t> stream, const std::string& addr);

}  // namespace tarsel::dns
