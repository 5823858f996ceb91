#pragma once
// The "hysteria2-realm" entries of the "listeners" section: the realm rendezvous server on
// every address of the entry.
#include <memory>
#include <string>
#include <vector>

#include "listener/config/tls_keys.h"
#include "listener/inbound/base.h"
#include "listener/inbound/server_entry.h"
#include "listener/realm/listener.h"

namespace tarsel::listener::inbound {

struct Hysteria2RealmServerOption : config::TlsKeys {
  BaseOption Base;
  std::string Token;                                           // "token" (required)
  int MaxRealms = 65536;                                       // "max-realms"
  int MaxRealmsPerIP = 4;                                      // "max-realms-per-ip"
  std::string TrustedProxyHeader;                              // "trusted-proxy-header"
  std::string RealmNamePattern = realm::kDefaultRealmPattern;  // "realm-name-pattern"
  std::vector<std::string> ALPN = {"h2", "http/1.1"};          // "alpn"
  static const common::structure::FieldTable& StructureFields();
};
void to_json(Json& j, const Hysteria2RealmServerOption& o);

using Hysteria2Realm =
    ServerEntry<realm::Listener, realm::Hysteria2RealmServer, realm::Listener::New>;

Result<std::shared_ptr<constant::InboundListener>> NewHysteria2RealmServer(
    Hysteria2RealmServerOption option);

}  // namespace tarsel::listener::inbound
