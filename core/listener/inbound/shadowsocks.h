#pragma once
// The "shadowsocks" entries of the "listeners" section: a Shadowsocks server on every address
// of the entry.
#include <memory>
#include <string>

#include "listener/config/shadow_tls.h"
#include "listener/config/shadowsocks_server.h"
#include "listener/inbound/base.h"
#include "listener/inbound/server_entry.h"
#include "listener/shadowsocks/listener.h"

namespace tarsel::listener::inbound {

struct ShadowSocksOption {
  BaseOption Base;
  std::string Password;  // "password", required
  std::string Cipher;    // "cipher", required
  bool UDP = true;       // "udp"
  config::MuxOption MuxOption;
  config::ShadowTLS ShadowTLS;    // "shadow-tls"
  config::ResTLS ResTLS;          // "res-tls"
  config::JLSConfig JLSConfig;    // "jls-config"
  config::KcpTun KcpTun;          // "kcp-tun"
  config::SimpleObfs SimpleObfs;  // "simple-obfs"
  static const common::structure::FieldTable& StructureFields();
};
void to_json(Json& j, const ShadowSocksOption& o);

using ShadowSocks =
    ServerEntry<shadowsocks::Listener, config::ShadowsocksServer, shadowsocks::Listener::New>;

Result<std::shared_ptr<constant::InboundListener>> NewShadowSocks(ShadowSocksOption option);

}  // namespace tarsel::listener::inbound
