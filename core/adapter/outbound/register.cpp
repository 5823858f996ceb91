#include "adapter/outbound/register.h"

#include <functional>

#include "adapter/outbound/anytls.h"
#include "adapter/outbound/auto_close.h"
#include "adapter/outbound/basic_option.h"
#include "adapter/outbound/direct.h"
#include "adapter/outbound/dns.h"
#include "adapter/outbound/easytier.h"
#include "adapter/outbound/gost_relay.h"
#include "adapter/outbound/http.h"
#include "adapter/outbound/hysteria.h"
#include "adapter/outbound/hysteria2.h"
#include "adapter/outbound/masque.h"
#include "adapter/outbound/mieru.h"
#include "adapter/outbound/openvpn.h"
#include "adapter/outbound/reject.h"
#include "adapter/outbound/rematch.h"
#include "adapter/outbound/shadowquic.h"
#include "adapter/outbound/shadowsocks.h"
#include "adapter/outbound/sing_mux.h"
#include "adapter/outbound/snell.h"
#include "adapter/outbound/socks5.h"
#include "adapter/outbound/ssh.h"
#include "adapter/outbound/ssr.h"
#include "adapter/outbound/sudoku.h"
#include "adapter/outbound/tailscale.h"
#include "adapter/outbound/trojan.h"
#include "adapter/outbound/trusttunnel.h"
#include "adapter/outbound/tuic.h"
#include "adapter/outbound/vless.h"
#include "adapter/outbound/vmess.h"
#include "adapter/outbound/wireguard.h"
#include "adapter/outbound/zerotier.h"
#include "adapter/parser.h"

namespace tarsel::adapter::outbound {

namespace {

using Built = Result<std::shared_ptr<constant::ProxyAdapter>>;

// An enabled "smux" map wraps the adapter in SingMux; a value that is not a map is ignored,
// a map that does not decode fails the entry.
Result<std::shared_ptr<ProxyAdapter>> WrapSingMux(const common::structure::Value& entry,
                                                  std::shared_ptr<ProxyAdapter> adapter) {
  const common::structure::Value* smux = entry.Find("smux");
  if (smux == nullptr || smux->kind() != common::structure::Value::Kind::Map) return adapter;
  SingMuxOption option;
  if (Error err = ProxyDecoder().Decode(*smux, &option)) return err;
  if (!option.Enabled) return adapter;
  auto wrapped = NewSingMux(std::move(adapter), option);
  if (!wrapped) return wrapped.error();
  return std::shared_ptr<ProxyAdapter>(*std::move(wrapped));
}

// The adapter a New function gives, as the shared base type.
template <class T>
Result<std::shared_ptr<ProxyAdapter>> Ok(std::shared_ptr<T> p) {
  return std::shared_ptr<ProxyAdapter>(std::move(p));
}

template <class T>
Result<std::shared_ptr<ProxyAdapter>> Ok(Result<std::shared_ptr<T>> p) {
  if (!p) return p.error();
  return std::shared_ptr<ProxyAdapter>(*std::move(p));
}

// Decodes the entry into the option record, copies in what the builder sets, builds the
// adapter with `make` (a kind's New function, returning the adapter or a result of it),
// multiplexes it when "smux" asks for it and wraps it so that it is closed once nothing uses it.
template <class Option, class Make>
ProxyConstructor Constructor(Make make) {
  return [make](const common::structure::Value& entry, const ProxyOption& api) -> Built {
    Option option;
    if (Error err = ProxyDecoder().Decode(entry, &option)) return err;
    option.Basic.DialerForAPI = api.DialerForAPI;
    option.Basic.TunnelForAPI = std::dynamic_pointer_cast<constant::Tunnel>(api.TunnelForAPI);
    option.Basic.ProviderName = api.ProviderName;
    Result<std::shared_ptr<ProxyAdapter>> built = Ok(make(option));
    if (!built) return built.error();
    Result<std::shared_ptr<ProxyAdapter>> adapter = WrapSingMux(entry, *std::move(built));
    if (!adapter) return adapter.error();
    return std::shared_ptr<constant::ProxyAdapter>(NewAutoCloseProxyAdapter(*adapter));
  };
}

}  // namespace

void RegisterProxyTypes() {
  RegisterProxyType("direct", Constructor<DirectOption>(NewDirectWithOption));
  RegisterProxyType("reject", Constructor<RejectOption>(NewRejectWithOption));
  RegisterProxyType("dns", Constructor<DnsOption>(NewDnsWithOption));
  RegisterProxyType("http", Constructor<HttpOption>(NewHttp));
  RegisterProxyType("socks5", Constructor<Socks5Option>(NewSocks5));
  RegisterProxyType("anytls", Constructor<AnyTLSOption>(NewAnyTLS));
  RegisterProxyType("hysteria", Constructor<HysteriaOption>(NewHysteria));
  RegisterProxyType("hysteria2", Constructor<Hysteria2Option>(NewHysteria2));
  RegisterProxyType("openvpn", Constructor<OpenVPNOption>(NewOpenVPN));
  RegisterProxyType("masque", Constructor<MasqueOption>(NewMasque));
  RegisterProxyType("easytier", Constructor<EasyTierOption>(NewEasyTier));
  RegisterProxyType("mieru", Constructor<MieruOption>(NewMieru));
  RegisterProxyType("rematch", Constructor<RematchOption>(NewRematch));
  RegisterProxyType("gost-relay", Constructor<GostRelayOption>(NewGostRelay));
  RegisterProxyType("shadowquic", Constructor<ShadowQuicOption>(NewShadowQuic));
  RegisterProxyType("snell", Constructor<SnellOption>(NewSnell));
  RegisterProxyType("ssh", Constructor<SshOption>(NewSsh));
  RegisterProxyType("ssr", Constructor<ShadowSocksROption>(NewShadowSocksR));
  RegisterProxyType("ss", Constructor<ShadowSocksOption>(NewShadowSocks));
  RegisterProxyType("sudoku", Constructor<SudokuOption>(NewSudoku));
  RegisterProxyType("tailscale", Constructor<TailscaleOption>(NewTailscale));
  RegisterProxyType("trojan", Constructor<TrojanOption>(NewTrojan));
  RegisterProxyType("trusttunnel", Constructor<TrustTunnelOption>(NewTrustTunnel));
  RegisterProxyType("tuic", Constructor<TuicOption>(NewTuic));
  RegisterProxyType("vless", Constructor<VlessOption>(NewVless));
  RegisterProxyType("vmess", Constructor<VmessOption>(NewVmess));
  RegisterProxyType("wireguard", Constructor<WireGuardOption>(NewWireGuard));
  RegisterProxyType("zerotier", Constructor<ZeroTierOption>(NewZeroTier));
}

}  // namespace tarsel::adapter::outbound
