#include "adapter/outbound/grpc_client.h"

#include <boost/asio/this_coro.hpp>

#include "component/tls/client.h"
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
    const conn::Executor ex = co_await boost::asio::this_coro::executor;
    auto [ctx, cancel] = context::Context::WithDeadline(context::Context::Background(), ex,
                                                        conn::Clock::now() + kGrpcDialTimeout);
    Result<conn::ConnPtr> raw = co_await dialer->DialContext(ctx, "tcp", addr);
    if (!raw) {
      cancel();
      co_return Errorf("%s connect error: %s", addr, raw.error().text());
    }
    if (!tls) {
      cancel();
      co_return transport::gun::DialedConn{*raw, "", false};
    }
    Result<conn::ConnPtr> secured = co_await vmess::StreamTLSConn(ctx, *raw, *tls);
    cancel();
    if (!secured) {
      (*raw)->Close();
      co_return secured.error();
    }
    // REALITY and browser-shaped handshakes do not tell the protocol chosen: only the
    // standard client's answer is checked.
    transport::gun::DialedConn dialed{*secured, "", false};
    if (auto standard = std::dynamic_pointer_cast<component::tls::Conn>(*secured)) {
      dialed.alpn = standard->NegotiatedProtocol();
      dialed.check_alpn = true;
    }
    co_return dialed;
  };
  transport::gun::Client::Maker maker = [dial, config] {
    return std::make_shared<transport::gun::Transport>(dial, config);
  };
  return std::make_unique<transport::gun::Client>(std::move(maker), settings.max_connections,
                                                  settings.grpc.MinStreams,
                                                  settings.grpc.MaxStreams);
}

}  // namespace tarsel::adapter::outbound
