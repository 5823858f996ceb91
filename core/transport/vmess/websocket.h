#pragma once
// The WebSocket stream transport: a proxy stream in WebSocket data frames over an HTTP/1.1
// upgrade, optionally under TLS; with early data (the first bytes ride in the upgrade request,
// in a header or appended to the path); or v2ray's HTTP upgrade (the same request without
// WebSocket keys, then raw bytes).
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "common/errors/result.h"
#include "common/net/conn/conn.h"
#include "component/ca/tls_config.h"
#include "component/ech/config.h"
#include "constant/context_fwd.h"

namespace tarsel::transport::vmess {

struct HttpHead;

struct WebsocketConfig {
  std::string Host;
  std::string Port;
  // The request path; may carry a query ("ed=<n>" there asks for early data).
  std::string Path;
  std::map<std::string, std::vector<std::string>> Headers;
  bool TLS = false;
  // Used with TLS; null: a configuration offering "http/1.1".
  component::ca::TLSConfigPtr TLSConfig;
  component::ech::ConfigPtr ECHConfig;
  // Early data limit in bytes; 0 or less: none.
  int MaxEarlyData = 0;
  // The header that carries early data; empty: appended to the path.
  std::string EarlyDataHeaderName;
  std::string ClientFingerprint;
  bool V2rayHttpUpgrade = false;
  // With V2rayHttpUpgrade: write before the answer has come; the first read checks it.
  bool V2rayHttpUpgradeFastOpen = false;
  // Sees the upgrade answer before the stream is handed out; its error fails the upgrade.
  std::function<common::net::conn::Task<Error>(const HttpHead&)> OnUpgradeAnswer;
};

extern const Error kErrSecAcceptMismatch;  // "unexpected Sec-Websocket-Accept"

// The header of the request and the text "ed" leaves: with a non-empty decimal "ed" in the
// path's query, MaxEarlyData takes it, EarlyDataHeaderName becomes "Sec-WebSocket-Protocol"
// and "ed" leaves the query (the rest re-encoded with sorted keys).
void ApplyEarlyDataQuery(WebsocketConfig& config);

// Turns a connected stream into a WebSocket stream. With early data the handshake waits for the
// first write and the stream is given at once (the context plays no further part).
common::net::conn::Task<Result<common::net::conn::ConnPtr>> StreamWebsocketConn(
    context::ContextPtr ctx, common::net::conn::ConnPtr c, WebsocketConfig config);

// The upgrade request as written on the wire (for tests and the handshake); `early` is the
// encoded early data, empty for none.
std::string UpgradeRequest(const WebsocketConfig& config, const std::string& key,
                           const std::string& early);

}  // namespace tarsel::transport::vmess
