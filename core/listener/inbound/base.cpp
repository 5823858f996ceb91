#include "listener/inbound/base.h"

#include <mutex>

#include <boost/algorithm/string/join.hpp>
#include <nlohmann/json.hpp>

#include "common/net/conn/addr.h"

namespace tarsel::listener::inbound {

namespace structure = common::structure;

namespace {

std::mutex executor_mu;
std::optional<common::net::conn::Executor> executor;

}  // namespace

void SetExecutor(common::net::conn::Executor ex) {
  std::lock_guard lock(executor_mu);
  executor = std::move(ex);
}

common::net::conn::Executor GetExecutor() {
  std::lock_guard lock(executor_mu);
  if (!executor) throw std::logic_error("listener executor not set");
  return *executor;
}

const structure::FieldTable& BaseOption::StructureFields() {
  using structure::Field;
  static const structure::FieldTable t = {
      Field("NameStr", &BaseOption::NameStr, R"(inbound:"name")"),
      Field("Listen", &BaseOption::Listen, R"(inbound:"listen,omitempty")"),
      Field("Port", &BaseOption::Port, R"(inbound:"port,omitempty")"),
      Field("SpecialRules", &BaseOption::SpecialRules, R"(inbound:"rule,omitempty")"),
      Field("SpecialProxy", &BaseOption::SpecialProxy, R"(inbound:"proxy,omitempty")"),
      Field("RoutingMark", &BaseOption::RoutingMark, R"(inbound:"routing-mark,omitempty")")};
  return t;
}

Additions BaseOption::GetAdditions() const {
  return {adapter::inbound::WithInName(NameStr), adapter::inbound::WithSpecialRules(SpecialRules),
          adapter::inbound::WithSpecialProxy(SpecialProxy)};
}

component::listen::ListenConfig BaseOption::GetListenConfig() const {
  auto lc = component::listen::NewListenConfig();
  lc.SetRouteMark(RoutingMark);
  return lc;
}

void to_json(Json& j, const BaseOption& o) {
  j = Json{{"NameStr", o.NameStr},
           {"Listen", o.Listen},
           {"Port", o.Port},
           {"SpecialRules", o.SpecialRules},
           {"SpecialProxy", o.SpecialProxy},
           {"RoutingMark", o.RoutingMark}};
}

const structure::FieldTable& AuthUser::StructureFields() {
  using structure::Field;
  static const structure::FieldTable t = {
      Field("Username", &AuthUser::Username, R"(inbound:"username")"),
      Field("Password", &AuthUser::Password, R"(inbound:"password")")};
  return t;
}

void to_json(Json& j, const AuthUser& u) {
  j = Json{{"Username", u.Username}, {"Password", u.Password}};
}

auth::AuthStorePtr GetAuthStore(const AuthUsers& users) {
  if (!users) return auth::DefaultAuthStore();
  if (users->empty()) return auth::NilAuthStore();
  std::vector<auth::AuthUser> list;
  for (const auto& u : *users)
    list.push_back({u.Username, u.Password});
  return auth::NewAuthStore(auth::NewAuthenticator(list));
}

Result<Base> Base::NewBase(BaseOption& option, const std::string& default_listen) {
  if (option.Listen.empty()) option.Listen = default_listen;
  boost::system::error_code ec;
  auto ip = boost::asio::ip::make_address(option.Listen, ec);
  if (ec) return Errorf("ParseAddr(%q): unable to parse IP", option.Listen);
  auto ports = common::utils::NewUnsignedRanges<uint16_t>(option.Port);
  if (!ports) return ports.error();
  Base b;
  b.option_ = option;
  b.listen_ = ip;
  b.ports_ = *ports;
  return b;
}

std::vector<std::string> Base::Addresses() const {
  const std::string host = listen_.to_string();
  std::vector<std::string> out;
  if (ports_.empty()) {
    out.push_back(common::net::conn::JoinHostPort(host, 0));
    return out;
  }
  ports_.Range([&](uint16_t p) {
    out.push_back(common::net::conn::JoinHostPort(host, p));
    return true;
  });
  return out;
}

std::string Base::RawAddress() const {
  return boost::algorithm::join(Addresses(), ",");
}

bool OptionConfig::Equal(const constant::InboundConfig& other) const {
  const auto* o = dynamic_cast<const OptionConfig*>(&other);
  return o != nullptr && o->text_ == text_;
}

}  // namespace tarsel::listener::inbound
