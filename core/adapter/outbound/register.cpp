#include "adapter/outbound/register.h"

#include <functional>

#include "adapter/outbound/anytls.h"
#include "adapter/outbound/auto_close.h"
#include "adapter/outbound/basic_option.h"
#include "adapter/outbound/direct.h"
#include "adapter/outbound/dns.h"
#include "adapter/outbound/gost_relay.h"
#include "adapter/outbound/http.h"
#include "adapter/outbound/hysteria.h"
#include "adapter/outbound/hysteria2.h"
#include "adapter/outbound/reject.h"
#include "adapter/outbound/rematch.h"
#include "adapter/outbound/shadowsocks.h"
#include "adapter/outbound/sing_mux.h"
#include "adapter/outbound/snell.h"
#include "adapter/outbound/socks5.h"
#include "adapter/outbound/ssh.h"
#include "adapter/outbound/ssr.h"
#include "adapter/outbound/sudoku.h"
#include "adapter/outbound/trojan.h"
#include "adapter/outbound/tuic.h"
#include "adapter/outbound/vless.h"
#include "adapter/outbound/vmess.h"
#include "adapter/outbound/wireguard.h"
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

// Decodes the entry into the option record, copies in what the builder sets, builds the
// adapter with `make`, multiplexes it when "smux" asks for it and wraps it so that it is
// closed once nothing uses it.
template <class Option, class Make>
ProxyConstructor Constructor(Make make) {
  return [make](const common::structure::Value& entry, const ProxyOption& api) -> Built {
    Option option;
    if (Error err = ProxyDecoder().Decode(entry, &option)) return err;
    option.Basic.DialerForAPI = api.DialerForAPI;
    option.Basic.TunnelForAPI = std::dynamic_pointer_cast<constant::Tunnel>(api.TunnelForAPI);
    option.Basic.ProviderName = api.ProviderName;
    Result<std::shared_ptr<ProxyAdapter>> built = make(option);
    if (!built) return built.error();
    Result<std::shared_ptr<ProxyAdapter>> adapter = WrapSingMux(entry, *std::move(built));
    if (!adapter) return adapter.error();
    return std::shared_ptr<constant::ProxyAdapter>(NewAutoCloseProxyAdapter(*adapter));
  };
}

template <class T>
Result<std::shared_ptr<ProxyAdapter>> Ok(std::shared_ptr<T> p) {
  return std::shared_ptr<ProxyAdapter>(std::move(p));
}

template <class T>
Result<std::shared_ptr<ProxyAdapter>> Ok(Result<std::shared_ptr<T>> p) {
  if (!p) return p.error();
  return std::shared_ptr<ProxyAdapter>(*std::move(p));
}

}  // namespace

void RegisterProxyTypes() {
  RegisterProxyType("direct", Constructor<DirectOption>([](const DirectOption& o) {
                      return Ok(NewDirectWithOption(o));
                    }));
  RegisterProxyType("reject", Constructor<RejectOption>([](const RejectOption& o) {
                      return Ok(NewRejectWithOption(o));
                    }));
  RegisterProxyType(
      "dns", Constructor<DnsOption>([](const DnsOption& o) { return Ok(NewDnsWithOption(o)); }));
  RegisterProxyType("http",
                    Constructor<HttpOption>([](const HttpOption& o) { return Ok(NewHttp(o)); }));
  RegisterProxyType(
      "socks5", Constructor<Socks5Option>([](const Socks5Option& o) { return Ok(NewSocks5(o)); }));
  RegisterProxyType(
      "anytls", Constructor<AnyTLSOption>([](const AnyTLSOption& o) { return Ok(NewAnyTLS(o)); }));
  RegisterProxyType("hysteria", Constructor<HysteriaOption>(
                                    [](const HysteriaOption& o) { return Ok(NewHysteria(o)); }));
  RegisterProxyType("hysteria2", Constructor<Hysteria2Option>(
                                     [](const Hysteria2Option& o) { return Ok(NewHysteria2(o)); }));
  RegisterProxyType("rematch", Constructor<RematchOption>(
                                   [](const RematchOption& o) { return Ok(NewRematch(o)); }));
  RegisterProxyType("gost-relay", Constructor<GostRelayOption>([](const GostRelayOption& o) {
                      return Ok(NewGostRelay(o));
                    }));
  RegisterProxyType("snell",
                    Constructor<SnellOption>([](const SnellOption& o) { return Ok(NewSnell(o)); }));
  RegisterProxyType("ssh",
                    Constructor<SshOption>([](const SshOption& o) { return Ok(NewSsh(o)); }));
  RegisterProxyType("ssr", Constructor<ShadowSocksROption>(
                               [](const ShadowSocksROption& o) { return Ok(NewShadowSocksR(o)); }));
  RegisterProxyType("ss", Constructor<ShadowSocksOption>(
                              [](const ShadowSocksOption& o) { return Ok(NewShadowSocks(o)); }));
  RegisterProxyType(
      "sudoku", Constructor<SudokuOption>([](const SudokuOption& o) { return Ok(NewSudoku(o)); }));
  RegisterProxyType(
      "trojan", Constructor<TrojanOption>([](const TrojanOption& o) { return Ok(NewTrojan(o)); }));
  RegisterProxyType("tuic",
                    Constructor<TuicOption>([](const TuicOption& o) { return Ok(NewTuic(o)); }));
  RegisterProxyType("vless",
                    Constructor<VlessOption>([](const VlessOption& o) { return Ok(NewVless(o)); }));
  RegisterProxyType("vmess",
                    Constructor<VmessOption>([](const VmessOption& o) { return Ok(NewVmess(o)); }));
  RegisterProxyType("wireguard", Constructor<WireGuardOption>(
                                     [](const WireGuardOption& o) { return Ok(NewWireGuard(o)); }));
}

}  // namespace tarsel::adapter::outbound
