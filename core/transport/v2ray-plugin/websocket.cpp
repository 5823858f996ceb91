#include "transport/v2ray-plugin/websocket.h"

#include "transport/v2ray-plugin/mux.h"
#include "transport/vmess/http_conn.h"
#include "transport/vmess/tls.h"

namespace tarsel::transport::v2ray_plugin {

Result<vmess::WebsocketConfig> WebsocketSettings(const Option& option) {
  vmess::WebsocketConfig ws;
  ws.Host = option.Host;
  ws.Port = option.Port;
  ws.Path = option.Path;
  for (const auto& [name, value] : option.Headers)
    ws.Headers[vmess::CanonicalHeaderKey(name)].push_back(value);
  ws.ECHConfig = option.ECHConfig;
  ws.V2rayHttpUpgrade = option.V2rayHttpUpgrade;
  ws.V2rayHttpUpgradeFastOpen = option.V2rayHttpUpgradeFastOpen;
  if (option.TLS) {
    ws.TLS = true;
    vmess::TLSConfig tls;
    tls.Host = option.Host;
    if (auto host = ws.Headers.find("Host");
        host != ws.Headers.end() && !host->second.empty() && !host->second.front().empty())
      tls.Host = host->second.front();
    tls.SkipCertVerify = option.SkipCertVerify;
    tls.NameCertVerify = option.NameCertVerify;
    tls.FingerPrint = option.Fingerprint;
    tls.Certificate = option.Certificate;
    tls.PrivateKey = option.PrivateKey;
    tls.NextProtos = std::vector<std::string>{"http/1.1"};
    Result<component::ca::TLSConfigPtr> std_config = vmess::ToStdConfig(tls);
    if (!std_config) return std_config.error();
    ws.TLSConfig = *std_config;
  }
  return ws;
}

common::net::conn::Task<Result<common::net::conn::ConnPtr>> NewV2rayObfs(
    context::ContextPtr ctx, common::net::conn::ConnPtr c, Option option) {
  Result<vmess::WebsocketConfig> ws = WebsocketSettings(option);
  if (!ws) co_return ws.error();
  Result<common::net::conn::ConnPtr> stream =
      co_await vmess::StreamWebsocketConn(std::move(ctx), std::move(c), std::move(*ws));
  if (!stream || !option.Mux) co_return stream;
  co_return common::net::conn::ConnPtr(NewMux(*stream, {0, 0}, 0, "127.0.0.1", ""));
}

}  // namespace tarsel::transport::v2ray_plugin
