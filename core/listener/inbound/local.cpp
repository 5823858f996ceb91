#include "listener/inbound/local.h"

#include <boost/algorithm/string/join.hpp>
#include <nlohmann/json.hpp>

#include "listener/http/server.h"
#include "listener/inbound/entry_fields.h"
#include "listener/mixed/mixed.h"
#include "log/log.h"

namespace tarsel::listener::inbound {

namespace structure = common::structure;
using structure::Field;

namespace {

// Proxy kinds are not reachable from other hosts unless the entry says so.
constexpr const char* kProxyDefaultListen = "127.0.0.1";

template <class Option>
void AddProxyKeyFields(structure::FieldTable& t) {
  t.push_back(EntryField<Option>("Users", &Option::Users, R"(inbound:"users,omitempty")"));
  AppendTlsKeyFields<Option>(t);
  t.push_back(EntryField<Option>("RealityConfig", &Option::RealityConfig,
                                 R"(inbound:"reality-config,omitempty")"));
}

void ProxyKeysToJson(Json& j, const ProxyOptionKeys& o) {
  j["Users"] = o.Users ? Json(*o.Users) : Json(nullptr);
  config::TlsKeysToJson(o, j);
  j["RealityConfig"] = o.RealityConfig;
}

}  // namespace

const structure::FieldTable& HTTPOption::StructureFields() {
  static const structure::FieldTable t = [] {
    structure::FieldTable t = {Field("Base", &HTTPOption::Base, R"(inbound:",squash")")};
    AddProxyKeyFields<HTTPOption>(t);
    return t;
  }();
  return t;
}

void to_json(Json& j, const HTTPOption& o) {
  j = o.Base;
  ProxyKeysToJson(j, o);
}

const structure::FieldTable& SocksOption::StructureFields() {
  static const structure::FieldTable t = [] {
    structure::FieldTable t = {Field("Base", &SocksOption::Base, R"(inbound:",squash")")};
    AddProxyKeyFields<SocksOption>(t);
    t.push_back(Field("UDP", &SocksOption::UDP, R"(inbound:"udp,omitempty")"));
    return t;
  }();
  return t;
}

void to_json(Json& j, const SocksOption& o) {
  j = o.Base;
  ProxyKeysToJson(j, o);
  j["UDP"] = o.UDP;
}

const structure::FieldTable& RedirOption::StructureFields() {
  static const structure::FieldTable t = {
      Field("Base", &RedirOption::Base, R"(inbound:",squash")")};
  return t;
}

void to_json(Json& j, const RedirOption& o) {
  j = o.Base;
}

const structure::FieldTable& TProxyOption::StructureFields() {
  static const structure::FieldTable t = {
      Field("Base", &TProxyOption::Base, R"(inbound:",squash")"),
      Field("UDP", &TProxyOption::UDP, R"(inbound:"udp,omitempty")")};
  return t;
}

void to_json(Json& j, const TProxyOption& o) {
  j = o.Base;
  j["UDP"] = o.UDP;
}

// --- HTTP, SOCKS, mixed ---

std::string ProxyInbound::Address() const {
  std::vector<std::string> out;
  for (const auto& l : tcp_)
    out.push_back(l->Address());
  return boost::algorithm::join(out, ",");
}

Error ProxyInbound::Listen(TunnelPtr tunnel) {
  const auto lc = base().GetListenConfig();
  const auto ex = GetExecutor();
  for (const auto& addr : base().Addresses()) {
    config::AuthServer as;
    as.Enable = true;
    as.Listen = addr;
    as.AuthStore = GetAuthStore(keys_.Users);
    static_cast<config::TlsKeys&>(as) = keys_;
    as.RealityConfig = keys_.RealityConfig;
    Result<std::shared_ptr<sockets::ProxyListener>> l = Error::New("unknown kind");
    switch (kind_) {
      case Kind::HTTP:
        l = sockets::StartProxy(http::kProxyKind, ex, lc, tunnel, base().GetAdditions(), as);
        break;
      case Kind::Socks:
        l = sockets::StartProxy(socks::kProxyKind, ex, lc, tunnel, base().GetAdditions(), as);
        break;
      case Kind::Mixed:
        l = sockets::StartProxy(mixed::kProxyKind, ex, lc, tunnel, base().GetAdditions(), as);
        break;
    }
    if (!l) return l.error();
    tcp_.push_back(*l);
    if (udp_) {
      auto u = socks::NewUDPWithConfig(ex, lc, tunnel, base().GetAdditions(), as);
      if (!u) return u.error();
      udp_listeners_.push_back(*u);
    }
  }
  switch (kind_) {
    case Kind::HTTP:
      log::Infoln("HTTP[%s] proxy listening at: %s", Name(), Address());
      break;
    case Kind::Socks:
      log::Infoln("SOCKS[%s] proxy listening at: %s", Name(), Address());
      break;
    case Kind::Mixed:
      log::Infoln("Mixed(http+socks)[%s] proxy listening at: %s", Name(), Address());
      break;
  }
  return {};
}

Error ProxyInbound::Close() {
  std::vector<Error> errs;
  CloseEach(tcp_, "tcp", errs);
  CloseEach(udp_listeners_, "udp", errs);
  return Join(std::move(errs));
}

// --- redirect ---

std::string Redir::Address() const {
  std::vector<std::string> out;
  for (const auto& l : l_)
    out.push_back(l->Address());
  return boost::algorithm::join(out, ",");
}

Error Redir::Listen(TunnelPtr tunnel) {
  for (const auto& addr : base().Addresses()) {
    auto l = redir::New(GetExecutor(), addr, tunnel, base().GetAdditions());
    if (!l) return l.error();
    l_.push_back(*l);
  }
  log::Infoln("Redir[%s] proxy listening at: %s", Name(), Address());
  return {};
}

Error Redir::Close() {
  std::vector<Error> errs;
  CloseEach(l_, "redir", errs);
  return Join(std::move(errs));
}

// --- transparent proxy ---

Error TProxy::Listen(TunnelPtr tunnel) {
  for (const auto& addr : base().Addresses()) {
    auto l = tproxy::New(GetExecutor(), addr, tunnel, base().GetAdditions());
    if (!l) return l.error();
    if (udp_) {
      auto u = tproxy::NewUDP(GetExecutor(), addr, tunnel, base().GetAdditions());
      if (!u) return u.error();
    }
  }
  log::Infoln("TProxy[%s] proxy listening at: %s", Name(), Address());
  return {};
}

// --- constructors ---

namespace {

// HTTP, SOCKS and mixed entries: the same keys, the proxy default "listen".
template <class Option>
Result<std::shared_ptr<constant::InboundListener>> NewProxyInbound(ProxyInbound::Kind kind,
                                                                   Option& option, bool udp) {
  auto make = [&](Base base, std::shared_ptr<OptionConfig> config) {
    return std::make_shared<ProxyInbound>(kind, std::move(base), ProxyOptionKeys(option), udp,
                                          std::move(config));
  };
  return NewEntry(option, make, kProxyDefaultListen);
}

}  // namespace

Result<std::shared_ptr<constant::InboundListener>> NewHTTP(HTTPOption option) {
  return NewProxyInbound(ProxyInbound::Kind::HTTP, option, false);
}

Result<std::shared_ptr<constant::InboundListener>> NewSocks(SocksOption option) {
  return NewProxyInbound(ProxyInbound::Kind::Socks, option, option.UDP);
}

Result<std::shared_ptr<constant::InboundListener>> NewMixed(MixedOption option) {
  return NewProxyInbound(ProxyInbound::Kind::Mixed, option, option.UDP);
}

Result<std::shared_ptr<constant::InboundListener>> NewRedir(RedirOption option) {
  return NewEntry(option, [](Base base, std::shared_ptr<OptionConfig> config) {
    return std::make_shared<Redir>(std::move(base), std::move(config));
  });
}

Result<std::shared_ptr<constant::InboundListener>> NewTProxy(TProxyOption option) {
  return NewEntry(option, [&](Base base, std::shared_ptr<OptionConfig> config) {
    return std::make_shared<TProxy>(std::move(base), option.UDP, std::move(config));
  });
}

}  // namespace tarsel::listener::inbound
