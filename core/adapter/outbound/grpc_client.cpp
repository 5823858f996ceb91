#include "adapter/outbound/grpc_client.h"

#include <boost/asio/this_coro.hpp>

#include "adapter/outbound/stream_tls_dial.h"
#include "context/cancel/context.h"

namespace tarsel::adapter::outbound {

namespace conn = common::net::conn;
namespace vmess = transport::vmess;

namespace {

// The time one gRPC connection may take to connect and finish its TLS handshake.
constexpr auto kGrpcDialTimeout = std::chrono::seconds(5);

}  // namespace

std::unique_ptr<transport::gun::Client> NewGrpcClient(GrpcClientSettings settings) {
  if (settings.tls) settings.tls->NextProtos = std::vector<std::string>{"h2"};
  transport::gun::Config config;
  config.ServiceName = settings.grpc.GrpcServiceName;
  config.UserAgent = settings.grpc.GrpcUserAgent;
  config.Host = settings.host;
  config.PingInterval = settings.grpc.PingInterval;

  // Copies only: the pool may outlive a call into the adapter.
  transport::gun::DialFunc dial = [dialer = settings.dialer, addr = settings.addr,
                                   tls =
                                       settings.tls]() -> Task<Result<transport::gun::DialedConn>> {
    const context::ContextPtr unbounded;  // the pool's dials outlive any one call
    auto dialed = co_await DialStreamTls(unbounded, dialer, addr, tls, kGrpcDialTimeout);
    if (!dialed) co_return dialed.error();
    // Only the standard client's answer is checked: REALITY and browser-shaped handshakes do
    // not tell the protocol chosen.
    co_return transport::gun::DialedConn{dialed->conn, dialed->alpn, dialed->negotiated};
  };
  transport::gun::Client::Maker maker = [dial, config] {
    return std::make_shared<transport::gun::Transport>(dial, config);
  };
  return std::make_unique<transport::gun::Client>(std::move(maker), settings.max_connections,
                                                  settings.grpc.MinStreams,
                                                  settings.grpc.MaxStreams);
}

}  // namespace tarsel::adapter::outbound
