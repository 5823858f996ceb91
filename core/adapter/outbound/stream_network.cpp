#include "adapter/outbound/stream_network.h"

#include <map>

namespace tarsel::adapter::outbound {

namespace conn = common::net::conn;
namespace vmess = transport::vmess;
using constant::Task;

StreamNetwork StreamNetworkNamed(const std::string& name) {
  // Names are compared as written: "WS" is no WebSocket.
  static const std::map<std::string, StreamNetwork> kNetworks = {
      {"ws", StreamNetwork::kWebSocket}, {"http", StreamNetwork::kHTTP},
      {"h2", StreamNetwork::kHTTP2},     {"grpc", StreamNetwork::kGRPC},
      {"xhttp", StreamNetwork::kXHTTP},
  };
  const auto it = kNetworks.find(name);
  return it == kNetworks.end() ? StreamNetwork::kTCP : it->second;
}

namespace {

Task<Result<conn::ConnPtr>> WithTLS(context::ContextPtr ctx, conn::ConnPtr c,
                                    std::optional<vmess::TLSConfig> tls) {
  if (!tls) co_return c;
  co_return co_await vmess::StreamTLSConn(std::move(ctx), std::move(c), std::move(*tls));
}

Task<Result<conn::ConnPtr>> WebsocketLayer(context::ContextPtr ctx, conn::ConnPtr c,
                                           StreamLayerSettings settings) {
  vmess::WebsocketConfig ws = std::move(settings.ws);
  if (settings.ws_camouflage) {
    Result<conn::ConnPtr> camouflaged =
        co_await vmess::StreamTLSConn(ctx, std::move(c), std::move(*settings.ws_camouflage));
    if (!camouflaged) co_return camouflaged.error();
    c = std::move(*camouflaged);
    ws.ECHConfig = nullptr;
  } else if (settings.ws_tls) {
    Result<component::ca::TLSConfigPtr> std_config = vmess::ToStdConfig(*settings.ws_tls);
    if (!std_config) co_return std_config.error();
    ws.TLS = true;
    ws.TLSConfig = *std_config;
  }
  co_return co_await vmess::StreamWebsocketConn(std::move(ctx), std::move(c), std::move(ws));
}

}  // namespace

Task<Result<conn::ConnPtr>> StreamNetworkLayers(StreamNetwork network, context::ContextPtr ctx,
                                                conn::ConnPtr c, StreamLayerSettings settings) {
  switch (network) {
    case StreamNetwork::kGRPC:
    case StreamNetwork::kXHTTP:
      co_return c;
    case StreamNetwork::kTCP:
      co_return co_await WithTLS(std::move(ctx), std::move(c), std::move(settings.tls));
    case StreamNetwork::kHTTP: {
      Result<conn::ConnPtr> secured = co_await WithTLS(ctx, std::move(c), std::move(settings.tls));
      if (!secured) co_return secured.error();
      co_return conn::ConnPtr(vmess::StreamHTTPConn(*secured, std::move(settings.http)));
    }
    case StreamNetwork::kHTTP2: {
      if (settings.h2_tls) settings.h2_tls->NextProtos = std::vector<std::string>{"h2"};
      Result<conn::ConnPtr> secured =
          co_await WithTLS(ctx, std::move(c), std::move(settings.h2_tls));
      if (!secured) co_return secured.error();
      Result<std::shared_ptr<vmess::H2Conn>> stream =
          co_await vmess::StreamH2Conn(std::move(ctx), *secured, std::move(settings.h2));
      if (!stream) co_return stream.error();
      co_return conn::ConnPtr(*stream);
    }
    case StreamNetwork::kWebSocket:
      break;
  }
  co_return co_await WebsocketLayer(std::move(ctx), std::move(c), std::move(settings));
}

}  // namespace tarsel::adapter::outbound
