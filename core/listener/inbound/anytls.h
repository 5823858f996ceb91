#pragma once
// The "anytls" entries of the "listeners" section: an AnyTLS server on every address of the
// entry.
#include <map>
#include <memory>
#include <string>

#include "listener/anytls/listener.h"
#include "listener/config/shadow_tls.h"
#include "listener/config/shadowsocks_server.h"
#include "listener/config/tls_keys.h"
#include "listener/inbound/base.h"
#include "listener/inbound/server_entry.h"

namespace tarsel::listener::inbound {

// The keys "users", "padding-scheme", the TLS keys, the camouflage layers and
// "allow-insecure" are the server's own.
struct AnyTLSOption : anytls::AnyTLSKeys {
  BaseOption Base;
  static const common::structure::FieldTable& StructureFields();
};
void to_json(Json& j, const AnyTLSOption& o);

using AnyTLS = ServerEntry<anytls::Listener, anytls::AnyTLSServer, anytls::NewListener>;

Result<std::shared_ptr<constant::InboundListener>> NewAnyTLS(AnyTLSOption option);

}  // namespace tarsel::listener::inbound
