#include "listener/listener.h"

#include <nlohmann/json.hpp>
#include <set>

#include "common/net/conn/addr.h"
#include "constant/metadata.h"
#include "listener/http/server.h"
#include "listener/inbound/base.h"
#include "listener/mixed/mixed.h"
#include "listener/shadowsocks/ss_url.h"
#include "listener/sockets/listener_start.h"
#include "listener/socks/tcp.h"
#include "listener/vmess/vmess_url.h"
#include "log/log.h"

namespace tarsel::listener {

std::string GenAddr(const std::string& bind_address, int port, bool allow_lan) {
  const std::string p = std::to_string(port);
  if (!allow_lan) return "127.0.0.1:" + p;
  if (bind_address == "*") return ":" + p;
  // An IPv6 literal is bracketed, so that its port can be read back.
  if (bind_address.find(':') != std::string::npos && !bind_address.starts_with('['))
    return "[" + bind_address + "]:" + p;
  return bind_address + ":" + p;
}

bool PortIsZero(const std::string& addr) {
  std::string host, port;
  if (constant::SplitHostPort(addr, host, port)) return true;
  return port.empty() || port == "0";
}

namespace {

int PortOf(const std::string& bound) {
  std::string host, port;
  if (constant::SplitHostPort(bound, host, port)) return 0;
  try {
    size_t used = 0;
    int value = std::stoi(port, &used);
    return used == port.size() ? value : 0;
  } catch (const std::exception&) {
    return 0;
  }
}

// Starts one of the engine's own servers ("ShadowSocks", "Vmess", "Tuic": the names in its log
// lines) with `settings`; null, with the error logged, when it does not start.
template <class Listener, class Settings>
std::shared_ptr<Listener> StartOwnServer(
    const char* kind,
    Result<std::shared_ptr<Listener>> (*start_server)(sockets::ListenerStart, Settings),
    common::net::conn::Executor ex, TunnelPtr tunnel, Settings settings) {
  sockets::ListenerStart start{ex, component::listen::NewListenConfig(), std::move(tunnel), {}};
  auto started = start_server(std::move(start), std::move(settings));
  if (!started) {
    log::Errorln("Start %s server error: %s", kind, started.error());
    return nullptr;
  }
  for (const auto& addr : (*started)->AddrList())
    log::Infoln("%s proxy listening at: %s", kind, addr.String());
  return *started;
}

}  // namespace

void Manager::PortKind::CloseAll() {
  if (proxy) proxy->Close();
  if (redir) redir->Close();
  if (udp) udp->Close();
  proxy.reset();
  redir.reset();
  udp.reset();
  addr.clear();
}

std::string Manager::PortKind::Bound() const {
  if (proxy) return proxy->Address();
  if (redir) return redir->Address();
  return "";
}

Manager::Manager(common::net::conn::Executor ex) : ex_(std::move(ex)) {
  inbound::SetExecutor(ex_);
}

Manager::~Manager() {
  Close();
}

void Manager::SetAllowLan(bool allow) {
  std::lock_guard lock(settings_mu_);
  allow_lan_ = allow;
}

bool Manager::AllowLan() const {
  std::lock_guard lock(settings_mu_);
  return allow_lan_;
}

void Manager::SetBindAddress(std::string host) {
  std::lock_guard lock(settings_mu_);
  bind_address_ = std::move(host);
}

std::string Manager::BindAddress() const {
  std::lock_guard lock(settings_mu_);
  return bind_address_;
}

std::string Manager::ListenAddr(int port) const {
  std::lock_guard lock(settings_mu_);
  return GenAddr(bind_address_, port, allow_lan_);
}

void Manager::ReCreateHTTP(int port, TunnelPtr tunnel) {
  std::lock_guard lock(http_.mu);
  const std::string addr = ListenAddr(port);
  if (http_.Running()) {
    if (http_.addr == addr) return;
    http_.CloseAll();
  }
  if (PortIsZero(addr)) return;
  auto l = sockets::StartProxyOn(http::kProxyKind, ex_, addr, std::move(tunnel));
  if (!l) {
    log::Errorln("Start HTTP server error: %s", l.error());
    return;
  }
  http_.proxy = *l;
  http_.addr = addr;
  log::Infoln("HTTP proxy listening at: %s", (*l)->Address());
}

void Manager::ReCreateProxyKind(PortKind& kind, int port, TunnelPtr tunnel, const char* name) {
  const bool is_mixed = &kind == &mixed_;
  std::lock_guard lock(kind.mu);
  const std::string addr = ListenAddr(port);
  if (kind.Running()) {
    if (kind.addr == addr) return;
    kind.CloseAll();
  }
  if (PortIsZero(addr)) return;
  auto tcp =
      sockets::StartProxyOn(is_mixed ? mixed::kProxyKind : socks::kProxyKind, ex_, addr, tunnel);
  if (!tcp) {
    log::Errorln("Start %s server error: %s", name, tcp.error());
    return;
  }
  auto udp = socks::NewUDP(ex_, addr, tunnel);
  if (!udp) {
    (*tcp)->Close();
    log::Errorln("Start %s server error: %s", name, udp.error());
    return;
  }
  kind.proxy = *tcp;
  kind.udp = *udp;
  kind.addr = addr;
  log::Infoln("%s proxy listening at: %s", name, (*tcp)->Address());
}

void Manager::ReCreateSocks(int port, TunnelPtr tunnel) {
  ReCreateProxyKind(socks_, port, std::move(tunnel), "SOCKS");
}

void Manager::ReCreateMixed(int port, TunnelPtr tunnel) {
  ReCreateProxyKind(mixed_, port, std::move(tunnel), "Mixed(http+socks)");
}

void Manager::ReCreateRedir(int port, TunnelPtr tunnel) {
  std::lock_guard lock(redir_.mu);
  const std::string addr = ListenAddr(port);
  if (redir_.Running()) {
    if (redir_.addr == addr) return;
  }
  redir_.CloseAll();
  if (PortIsZero(addr)) return;
  auto tcp = redir::New(ex_, addr, tunnel);
  if (!tcp) {
    log::Errorln("Start Redir server error: %s", tcp.error());
    return;
  }
  redir_.redir = *tcp;
  redir_.addr = addr;
  // The UDP half is the transparent-proxy one, which this platform cannot start.
  auto udp = tproxy::NewUDP(ex_, addr, tunnel);
  if (!udp) log::Warnln("Failed to start Redir UDP Listener: %s", udp.error());
  log::Infoln("Redirect proxy listening at: %s", (*tcp)->Address());
  if (!udp) log::Errorln("Start Redir server error: %s", udp.error());
}

void Manager::ReCreateTProxy(int port, TunnelPtr tunnel) {
  std::lock_guard lock(tproxy_.mu);
  const std::string addr = ListenAddr(port);
  tproxy_.CloseAll();
  if (PortIsZero(addr)) return;
  auto tcp = tproxy::New(ex_, addr, tunnel);
  if (!tcp) {
    log::Errorln("Start TProxy server error: %s", tcp.error());
    return;
  }
  // tproxy::New never succeeds here; nothing is recorded.
}

Ports Manager::GetPorts() const {
  Ports p;
  auto read = [](const PortKind& kind) {
    std::lock_guard lock(kind.mu);
    return kind.Running() ? PortOf(kind.Bound()) : 0;
  };
  p.Port = read(http_);
  p.SocksPort = read(socks_);
  p.RedirPort = read(redir_);
  p.TProxyPort = read(tproxy_);
  p.MixedPort = read(mixed_);
  {
    std::lock_guard lock(ss_mu_);
    if (ss_) p.ShadowSocksConfig = ss_->Config();
  }
  {
    std::lock_guard lock(vmess_mu_);
    if (vmess_) p.VmessConfig = vmess_->Config();
  }
  return p;
}

void Manager::ReCreateShadowSocks(const std::string& text, TunnelPtr tunnel) {
  std::lock_guard lock(ss_mu_);
  const config::ShadowsocksServer wanted = shadowsocks::SettingsFromSSConfig(text);
  if (ss_) {
    nlohmann::ordered_json j = wanted;
    if (ss_->Config() == j.dump()) return;
    ss_->Close();
    ss_.reset();
  }
  if (!wanted.Enable) return;
  ss_ = StartOwnServer("ShadowSocks", &shadowsocks::Listener::New, ex_, std::move(tunnel), wanted);
}

void Manager::ReCreateVmess(const std::string& text, TunnelPtr tunnel) {
  std::lock_guard lock(vmess_mu_);
  vmess::VmessServer wanted = vmess::SettingsFromVmessConfig(text);
  if (vmess_) {
    // A listener made from the wanted settings only to compare their texts would open sockets;
    // the text of a record is a function of the record, so equal records give equal texts.
    if (vmess_->Config() == vmess::SettingsText(wanted)) return;
    vmess_->Close();
    vmess_.reset();
  }
  if (!wanted.Enable) return;
  vmess_ = StartOwnServer("Vmess", &vmess::NewListener, ex_, std::move(tunnel), std::move(wanted));
}

void Manager::ReCreateTuic(const tuic::TuicServer& settings, TunnelPtr tunnel) {
  std::lock_guard lock(tuic_mu_);
  tuic_last_ = settings;
  if (tuic_) {
    if (tuic_running_ == settings) return;
    tuic_->Close();
    tuic_.reset();
    tuic_running_ = {};
  }
  if (!settings.Enable) return;
  tuic_ = StartOwnServer("Tuic", &tuic::Listener::New, ex_, std::move(tunnel), settings);
  if (tuic_) tuic_running_ = settings;
}

tuic::TuicServer Manager::RunningTuicSettings() const {
  std::lock_guard lock(tuic_mu_);
  return tuic_ ? tuic_running_ : tuic::TuicServer{};
}

tuic::TuicServer Manager::LastTuicSettings() const {
  std::lock_guard lock(tuic_mu_);
  return tuic_last_;
}

void Manager::PatchTunnel(const std::vector<config::Tunnel>& tunnels, TunnelPtr tunnel) {
  std::lock_guard lock(tunnel_mu_);
  struct Wanted {
    bool tcp;
    TunnelKey key;
  };
  std::vector<Wanted> wanted;
  std::set<TunnelKey> wanted_tcp, wanted_udp;
  for (const auto& t : tunnels) {
    for (const auto& network : t.Network) {
      const bool tcp = network == "tcp";
      TunnelKey key{t.Address, t.Target, t.Proxy};
      wanted.push_back({tcp, key});
      (tcp ? wanted_tcp : wanted_udp).insert(key);
    }
  }
  auto close_unwanted = [](auto& running, const std::set<TunnelKey>& still_wanted) {
    std::erase_if(running, [&](const auto& entry) {
      if (still_wanted.contains(entry.first)) return false;
      entry.second->Close();
      return true;
    });
  };
  close_unwanted(tcp_tunnels_, wanted_tcp);
  close_unwanted(udp_tunnels_, wanted_udp);
  const auto lc = component::listen::NewListenConfig();
  for (const auto& w : wanted) {
    const auto& [addr, target, proxy] = w.key;
    if (w.tcp) {
      if (tcp_tunnels_.contains(w.key)) continue;
      auto l = tunnel::New(ex_, addr, target, proxy, lc, tunnel);
      if (!l) {
        log::Errorln("Start tunnel %s error: %s", target, l.error());
        continue;
      }
      tcp_tunnels_[w.key] = *l;
      log::Infoln("Tunnel(tcp/%s) proxy %s listening at: %s", target, proxy, (*l)->Address());
    } else {
      if (udp_tunnels_.contains(w.key)) continue;
      auto l = tunnel::NewUDP(ex_, addr, target, proxy, lc, tunnel);
      if (!l) {
        log::Errorln("Start tunnel %s error: %s", target, l.error());
        continue;
      }
      udp_tunnels_[w.key] = *l;
      log::Infoln("Tunnel(udp/%s) proxy %s listening at: %s", target, proxy, (*l)->Address());
    }
  }
}

void Manager::PatchInboundListeners(const InboundListeners& wanted, TunnelPtr tunnel,
                                    bool drop_old) {
  std::lock_guard lock(inbound_mu_);
  for (const auto& [name, listener] : wanted) {
    auto running = inbound_listeners_.find(name);
    if (running != inbound_listeners_.end()) {
      if (running->second->Config()->Equal(*listener->Config())) continue;
      running->second->Close();
      inbound_listeners_.erase(running);
    }
    if (Error err = listener->Listen(tunnel)) {
      log::Errorln("Listener %s listen err: %s", name, err);
      listener->Close();
      continue;
    }
    inbound_listeners_[name] = listener;
  }
  if (!drop_old) return;
  for (auto it = inbound_listeners_.begin(); it != inbound_listeners_.end();) {
    if (wanted.contains(it->first)) {
      ++it;
    } else {
      it->second->Close();
      it = inbound_listeners_.erase(it);
    }
  }
}

InboundListeners Manager::RunningInboundListeners() const {
  std::lock_guard lock(inbound_mu_);
  return inbound_listeners_;
}

void Manager::Close() {
  for (PortKind* kind : {&http_, &socks_, &redir_, &tproxy_, &mixed_}) {
    std::lock_guard lock(kind->mu);
    kind->CloseAll();
  }
  {
    std::lock_guard lock(ss_mu_);
    if (ss_) ss_->Close();
    ss_.reset();
  }
  {
    std::lock_guard lock(vmess_mu_);
    if (vmess_) vmess_->Close();
    vmess_.reset();
  }
  {
    std::lock_guard lock(tuic_mu_);
    if (tuic_) tuic_->Close();
    tuic_.reset();
    tuic_running_ = {};
  }
  PatchTunnel({}, nullptr);
  PatchInboundListeners({}, nullptr, true);
}

void to_json(nlohmann::ordered_json& j, const Ports& p) {
  j = nlohmann::ordered_json{{"port", p.Port},
                             {"socks-port", p.SocksPort},
                             {"redir-port", p.RedirPort},
                             {"tproxy-port", p.TProxyPort},
                             {"mixed-port", p.MixedPort},
                             {"ss-config", p.ShadowSocksConfig},
                             {"vmess-config", p.VmessConfig}};
}

}  // namespace tarsel::listener
