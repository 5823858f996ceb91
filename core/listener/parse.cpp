#include "listener/parse.h"

#include <map>
#include <mutex>

#include "listener/inbound/anytls.h"
#include "listener/inbound/hysteria2.h"
#include "listener/inbound/hysteria2_realm.h"
#include "listener/inbound/local.h"
#include "listener/inbound/mieru.h"
#include "listener/inbound/shadowquic.h"
#include "listener/inbound/shadowsocks.h"
#include "listener/inbound/snell.h"
#include "listener/inbound/sudoku.h"
#include "listener/inbound/trojan.h"
#include "listener/inbound/trusttunnel.h"
#include "listener/inbound/tuic.h"
#include "listener/inbound/tun.h"
#include "listener/inbound/tunnel.h"
#include "listener/inbound/vless.h"
#include "listener/inbound/vmess.h"

namespace tarsel::listener {

namespace {

template <class Option>
ListenerConstructor Kind(Result<std::shared_ptr<constant::InboundListener>> (*make)(Option)) {
  return [make](const common::structure::Value& entry)
             -> Result<std::shared_ptr<constant::InboundListener>> {
    Option option;  // the kind's defaults ("udp" true) are the record's initial values
    if (Error err = inbound::DecodeOption(entry, option)) return err;
    return make(std::move(option));
  };
}

struct Registry {
  std::mutex mu;
  std::map<std::string, ListenerConstructor> kinds = {
      {"http", Kind<inbound::HTTPOption>(&inbound::NewHTTP)},
      {"socks", Kind<inbound::SocksOption>(&inbound::NewSocks)},
      {"mixed", Kind<inbound::MixedOption>(&inbound::NewMixed)},
      {"redir", Kind<inbound::RedirOption>(&inbound::NewRedir)},
      {"tproxy", Kind<inbound::TProxyOption>(&inbound::NewTProxy)},
      {"tunnel", Kind<inbound::TunnelOption>(&inbound::NewTunnel)},
      {"shadowsocks", Kind<inbound::ShadowSocksOption>(&inbound::NewShadowSocks)},
      {"snell", Kind<inbound::SnellOption>(&inbound::NewSnell)},
      {"mieru", Kind<inbound::MieruOption>(&inbound::NewMieru)},
      {"sudoku", Kind<inbound::SudokuOption>(&inbound::NewSudoku)},
      {"trojan", Kind<inbound::TrojanOption>(&inbound::NewTrojan)},
      {"trusttunnel", Kind<inbound::TrustTunnelOption>(&inbound::NewTrustTunnel)},
      {"tuic", Kind<inbound::TuicOption>(&inbound::NewTuic)},
      {"hysteria2", Kind<inbound::Hysteria2Option>(&inbound::NewHysteria2)},
      {"shadowquic", Kind<inbound::ShadowQuicOption>(&inbound::NewShadowQuic)},
      {"hysteria2-realm",
       Kind<inbound::Hysteria2RealmServerOption>(&inbound::NewHysteria2RealmServer)},
      {"anytls", Kind<inbound::AnyTLSOption>(&inbound::NewAnyTLS)},
      {"vless", Kind<inbound::VlessOption>(&inbound::NewVless)},
      {"vmess", Kind<inbound::VmessOption>(&inbound::NewVmess)},
      {"tun", Kind<inbound::TunOption>(&inbound::NewTun)},
  };
};

Registry& GetRegistry() {
  static Registry r;
  return r;
}

}  // namespace

void RegisterListenerType(std::string type, ListenerConstructor constructor) {
  auto& r = GetRegistry();
  std::lock_guard lock(r.mu);
  r.kinds[std::move(type)] = std::move(constructor);
}

Result<std::shared_ptr<constant::InboundListener>> ParseListener(
    const common::structure::Value& entry) {
  const common::structure::Value* type =
      entry.kind() == common::structure::Value::Kind::Map ? entry.Find("type") : nullptr;
  if (type == nullptr || type->kind() != common::structure::Value::Kind::String)
    return Error::New("missing type");
  ListenerConstructor constructor;
  {
    auto& r = GetRegistry();
    std::lock_guard lock(r.mu);
    auto it = r.kinds.find(type->AsString());
    if (it == r.kinds.end()) return Errorf("unsupport proxy type: %s", type->AsString());
    constructor = it->second;
  }
  return constructor(entry);
}

}  // namespace tarsel::listener
