#pragma once
// The "http", "socks", "mixed", "redir" and "tproxy" entries of the "listeners" section: one
// listener of the kind per address of the entry, each with the entry's name, rule, proxy and
// users. Without "listen" the proxy kinds (http, socks, mixed) listen on 127.0.0.1 only.
#include <memory>
#include <string>
#include <vector>

#include "listener/config/tls_keys.h"
#include "listener/inbound/base.h"
#include "listener/reality/config.h"
#include "listener/redir/redir.h"
#include "listener/sockets/proxy_listener.h"
#include "listener/socks/udp.h"
#include "listener/tproxy/tproxy.h"

namespace tarsel::listener::inbound {

// "reality-config": REALITY in front of the listener instead of TLS.
using RealityConfig = reality::Config;

// "users", the TLS block and "reality-config" of the proxy kinds.
struct ProxyOptionKeys : config::TlsKeys {
  AuthUsers Users;
  inbound::RealityConfig RealityConfig;
};

struct HTTPOption : ProxyOptionKeys {
  BaseOption Base;
  static const common::structure::FieldTable& StructureFields();
};
void to_json(Json& j, const HTTPOption& o);

// "socks" and "mixed" entries have the same keys, so equal values compare equal.
struct SocksOption : ProxyOptionKeys {
  BaseOption Base;
  bool UDP = true;
  static const common::structure::FieldTable& StructureFields();
};
void to_json(Json& j, const SocksOption& o);
using MixedOption = SocksOption;

struct RedirOption {
  BaseOption Base;
  static const common::structure::FieldTable& StructureFields();
};
void to_json(Json& j, const RedirOption& o);

struct TProxyOption {
  BaseOption Base;
  bool UDP = true;
  static const common::structure::FieldTable& StructureFields();
};
void to_json(Json& j, const TProxyOption& o);

// The HTTP, SOCKS and mixed entries: TCP listeners, and for SOCKS and mixed with "udp" a SOCKS
// UDP listener beside each.
class ProxyInbound final : public TypedListener {
 public:
  enum class Kind { HTTP, Socks, Mixed };

  ProxyInbound(Kind kind, Base base, ProxyOptionKeys keys, bool udp,
               std::shared_ptr<OptionConfig> config)
      : TypedListener(std::move(base), std::move(config)),
        kind_(kind),
        keys_(std::move(keys)),
        udp_(udp) {}
  std::string Address() const override;
  Error Close() override;
  Error Listen(TunnelPtr tunnel) override;

 private:
  Kind kind_;
  ProxyOptionKeys keys_;
  bool udp_;
  std::vector<std::shared_ptr<sockets::ProxyListener>> tcp_;
  std::vector<std::shared_ptr<socks::UDPListener>> udp_listeners_;
};

class Redir final : public TypedListener {
 public:
  Redir(Base base, std::shared_ptr<OptionConfig> config)
      : TypedListener(std::move(base), std::move(config)) {}
  std::string Address() const override;
  Error Close() override;
  Error Listen(TunnelPtr tunnel) override;

 private:
  std::vector<std::shared_ptr<redir::Listener>> l_;
};

// Never starts on the platforms this engine serves (see listener/tproxy).
class TProxy final : public TypedListener {
 public:
  TProxy(Base base, bool udp, std::shared_ptr<OptionConfig> config)
      : TypedListener(std::move(base), std::move(config)), udp_(udp) {}
  std::string Address() const override { return ""; }
  Error Close() override { return {}; }
  Error Listen(TunnelPtr tunnel) override;

 private:
  bool udp_;
};

// Build the objects; nothing is opened before Listen.
Result<std::shared_ptr<constant::InboundListener>> NewHTTP(HTTPOption option);
Result<std::shared_ptr<constant::InboundListener>> NewSocks(SocksOption option);
Result<std::shared_ptr<constant::InboundListener>> NewMixed(MixedOption option);
Result<std::shared_ptr<constant::InboundListener>> NewRedir(RedirOption option);
Result<std::shared_ptr<constant::InboundListener>> NewTProxy(TProxyOption option);

}  // namespace tarsel::listener::inbound
