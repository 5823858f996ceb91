#pragma once
// The "snell" entries of the "listeners" section: a Snell server on every address of the
// entry.
#include <map>
#include <memory>
#include <string>

#include "listener/config/shadow_tls.h"
#include "listener/config/shadowsocks_server.h"
#include "listener/inbound/base.h"
#include "listener/inbound/server_entry.h"
#include "listener/snell/listener.h"

namespace tarsel::listener::inbound {

// "obfs-opts".
struct SnellObfsOption {
  std::string Mode;  // "mode": "", "http" or "tls"
  std::string Host;  // "host": not used by the server
  static const common::structure::FieldTable& StructureFields();
};

struct SnellOption {
  BaseOption Base;
  std::string Psk;   // "psk"
  int Version = 0;   // "version": 0 means 4
  bool UDP = false;  // "udp"
  SnellObfsOption ObfsOpts;
  config::ShadowTLS ShadowTLS;  // "shadow-tls"
  config::ResTLS ResTLS;        // "res-tls"
  config::JLSConfig JLSConfig;  // "jls-config"
  static const common::structure::FieldTable& StructureFields();
};
void to_json(Json& j, const SnellOption& o);

using Snell = ServerEntry<snell::Listener, snell::ListenerSettings, snell::NewListener>;

Result<std::shared_ptr<constant::InboundListener>> NewSnell(SnellOption option);

}  // namespace tarsel::listener::inbound
