#pragma once
// v2ray-plugin's client side: the Shadowsocks stream inside a WebSocket (optionally under TLS),
// with the one-stream multiplexing layer on top when "mux" is on.
#include <map>
#include <string>

#include "common/errors/result.h"
#include "common/net/conn/conn.h"
#include "component/ech/config.h"
#include "constant/context_fwd.h"
#include "transport/vmess/websocket.h"

namespace tarsel::transport::v2ray_plugin {

// What the WebSocket plug-ins share (the gost plug-in takes just this): where the WebSocket goes,
// its TLS, and whether a multiplexer runs on top.
struct WebsocketOption {
  std::string Host;
  std::string Port;
  std::string Path;
  std::map<std::string, std::string> Headers;
  bool TLS = false;
  component::ech::ConfigPtr ECHConfig;
  bool SkipCertVerify = false;
  std::string NameCertVerify;
  std::string Fingerprint;
  std::string Certificate;
  std::string PrivateKey;
  bool Mux = false;
};

struct Option : WebsocketOption {
  bool V2rayHttpUpgrade = false;
  bool V2rayHttpUpgradeFastOpen = false;
};

// The WebSocket settings of the option: headers under their canonical names (values of names
// differing only in case accumulate) and, with TLS, a client configuration offering "http/1.1"
// whose server name is a non-empty "Host" header, else Host. Fails on a bad pin or key pair.
Result<vmess::WebsocketConfig> WebsocketSettings(const Option& option);

common::net::conn::Task<Result<common::net::conn::ConnPtr>> NewV2rayObfs(
    context::ContextPtr ctx, common::net::conn::ConnPtr c, Option option);

}  // namespace tarsel::transport::v2ray_plugin
