#pragma once
// The listener manager: the port listeners of the general settings ("port", "socks-port",
// "redir-port", "tproxy-port", "mixed-port"), the servers of "ss-config", "vmess-config" and
// "tuic-server", the fixed-target tunnels of "tunnels" and the typed entries of "listeners".
//
// Every operation brings the running listeners of one kind in line with the wanted settings:
// unchanged settings leave the running listener and its connections alone, changed settings
// close it before the new one starts, switched-off settings (port 0) close it. Failures are
// logged, never returned. Each kind has its own lock; no operation takes two.
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <tuple>
#include <vector>

#include "common/net/conn/conn.h"
#include "constant/tunnel.h"
#include "listener/config/tunnel.h"
#include "listener/ports.h"
#include "listener/redir/redir.h"
#include "listener/shadowsocks/listener.h"
#include "listener/sockets/proxy_listener.h"
#include "listener/socks/udp.h"
#include "listener/tproxy/tproxy.h"
#include "listener/tuic/listener.h"
#include "listener/tunnel/fixed_target.h"
#include "listener/vmess/listener.h"

namespace tarsel::listener {

using TunnelPtr = std::shared_ptr<constant::Tunnel>;
using InboundListeners = std::map<std::string, std::shared_ptr<constant::InboundListener>>;

// The listen address of a port listener: 127.0.0.1:P with allow-LAN off whatever the bind
// address; with it on, ":P" for the bind address "*", else the bind address and P (an IPv6
// bind address in brackets).
std::string GenAddr(const std::string& bind_address, int port, bool allow_lan);
// An address that cannot be split, or whose port is empty or "0".
bool PortIsZero(const std::string& addr);

class Manager {
 public:
  // Listeners open their sockets on `ex` (the engine's io_context); the typed entries too.
  explicit Manager(common::net::conn::Executor ex);
  // Closes everything still running.
  ~Manager();

  void SetAllowLan(bool allow);
  bool AllowLan() const;
  void SetBindAddress(std::string host);
  std::string BindAddress() const;

  void ReCreateHTTP(int port, TunnelPtr tunnel);
  void ReCreateSocks(int port, TunnelPtr tunnel);
  void ReCreateRedir(int port, TunnelPtr tunnel);
  void ReCreateTProxy(int port, TunnelPtr tunnel);
  void ReCreateMixed(int port, TunnelPtr tunnel);
  // The Shadowsocks server of an "ss-config" text ("ss://cipher:password@host:port"); an
  // empty or unparsable text closes the running one.
  void ReCreateShadowSocks(const std::string& text, TunnelPtr tunnel);
  // The VMess server of a "vmess-config" text ("vmess://username:uuid@host:port"); an empty or
  // unparsable text closes the running one.
  void ReCreateVmess(const std::string& text, TunnelPtr tunnel);
  // The TUIC server of the "tuic-server" section; "enable" off closes the running one. The
  // settings are kept as the last handed ones however the start ends.
  void ReCreateTuic(const tuic::TuicServer& settings, TunnelPtr tunnel);
  // The settings the running TUIC server was started with, or all zero when none runs.
  tuic::TuicServer RunningTuicSettings() const;
  // The settings last handed to ReCreateTuic (all zero before the first call).
  tuic::TuicServer LastTuicSettings() const;

  Ports GetPorts() const;

  // Opens the wanted tunnels that do not run, closes the running ones that are not wanted.
  void PatchTunnel(const std::vector<config::Tunnel>& tunnels, TunnelPtr tunnel);
  // Starts, keeps or replaces the typed listener of every name; with drop_old, closes those
  // whose name is not wanted.
  void PatchInboundListeners(const InboundListeners& wanted, TunnelPtr tunnel, bool drop_old);
  // The typed listeners that run, by name.
  InboundListeners RunningInboundListeners() const;

  // Closes every listener of every kind (a stop); safe to call again.
  void Close();

 private:
  struct PortKind {
    mutable std::mutex mu;
    std::string addr;  // the listen address text it was started with
    std::shared_ptr<sockets::ProxyListener> proxy;
    std::shared_ptr<redir::Listener> redir;
    std::shared_ptr<socks::UDPListener> udp;
    // Closes and forgets whatever runs.
    void CloseAll();
    bool Running() const { return proxy || redir; }
    std::string Bound() const;
  };
  using TunnelKey = std::tuple<std::string, std::string, std::string>;  // addr, target, proxy

  std::string ListenAddr(int port) const;
  void ReCreateProxyKind(PortKind& kind, int port, TunnelPtr tunnel, const char* name);

  common::net::conn::Executor ex_;
  mutable std::mutex settings_mu_;
  bool allow_lan_ = false;
  std::string bind_address_ = "*";

  PortKind http_;
  PortKind socks_;
  PortKind redir_;
  PortKind tproxy_;
  PortKind mixed_;

  mutable std::mutex tunnel_mu_;
  std::map<TunnelKey, std::shared_ptr<tunnel::Listener>> tcp_tunnels_;
  std::map<TunnelKey, std::shared_ptr<tunnel::PacketConn>> udp_tunnels_;

  mutable std::mutex ss_mu_;
  std::shared_ptr<shadowsocks::Listener> ss_;

  mutable std::mutex vmess_mu_;
  std::shared_ptr<vmess::Listener> vmess_;

  mutable std::mutex tuic_mu_;
  std::shared_ptr<tuic::Listener> tuic_;
  tuic::TuicServer tuic_running_;  // what tuic_ was started with
  tuic::TuicServer tuic_last_;

  mutable std::mutex inbound_mu_;
  InboundListeners inbound_listeners_;
};

}  // namespace tarsel::listener
