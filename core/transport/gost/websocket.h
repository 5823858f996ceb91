#pragma once
// The gost plug-in's client side: the Shadowsocks stream inside a WebSocket (optionally under
// TLS), with one stream of an smux (version 1) session on top when "mux" is on.
#include <map>
#include <string>

#include "common/errors/result.h"
#include "common/net/conn/conn.h"
#include "component/ech/config.h"
#include "constant/context_fwd.h"
#include "transport/mux/session.h"

namespace tarsel::transport::gost {

struct Option {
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

// The session settings of the plug-in's multiplexer (as the relay's).
mux::SessionConfig GostMuxConfig();

common::net::conn::Task<Result<common::net::conn::ConnPtr>> NewGostWebsocket(
    context::ContextPtr ctx, common::net::conn::ConnPtr c, Option option);

}  // namespace tarsel::transport::gost
