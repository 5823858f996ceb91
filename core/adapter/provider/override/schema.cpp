#include "adapter/provider/override/schema.h"

#include "adapter/provider/override/values.h"

namespace tarsel::adapter::provider::override {

using common::structure::Field;
using common::structure::FieldTable;
using common::structure::Value;

const FieldTable& OverrideProxyNameSchema::StructureFields() {
  using R = OverrideProxyNameSchema;
  static const FieldTable table = {
      Field("Pattern", &R::Pattern, R"(provider:"pattern")"),
      Field("Target", &R::Target, R"(provider:"target")"),
  };
  return table;
}

const FieldTable& OverrideSchema::StructureFields() {
  using R = OverrideSchema;
  static const FieldTable table = {
      Field("TFO", &R::TFO, R"(provider:"tfo,omitempty")"),
      Field("MPTcp", &R::MPTcp, R"(provider:"mptcp,omitempty")"),
      Field("UDP", &R::UDP, R"(provider:"udp,omitempty")"),
      Field("UDPOverTCP", &R::UDPOverTCP, R"(provider:"udp-over-tcp,omitempty")"),
      Field("Up", &R::Up, R"(provider:"up,omitempty")"),
      Field("Down", &R::Down, R"(provider:"down,omitempty")"),
      Field("DialerProxy", &R::DialerProxy, R"(provider:"dialer-proxy,omitempty")"),
      Field("SkipCertVerify", &R::SkipCertVerify, R"(provider:"skip-cert-verify,omitempty")"),
      Field("NameCertVerify", &R::NameCertVerify, R"(provider:"name-cert-verify,omitempty")"),
      Field("Interface", &R::Interface, R"(provider:"interface-name,omitempty")"),
      Field("RoutingMark", &R::RoutingMark, R"(provider:"routing-mark,omitempty")"),
      Field("IPVersion", &R::IPVersion, R"(provider:"ip-version,omitempty")"),
      Field("AdditionalPrefix", &R::AdditionalPrefix, R"(provider:"additional-prefix,omitempty")"),
      Field("AdditionalSuffix", &R::AdditionalSuffix, R"(provider:"additional-suffix,omitempty")"),
      Field("ProxyName", &R::ProxyName, R"(provider:"proxy-name,omitempty")"),
      Field("OverrideExpr", &R::OverrideExprs, R"(provider:"override-expr,omitempty")"),
  };
  return table;
}

Error OverrideSchema::Apply(Value& entry) const {
  auto set_bool = [&entry](const char* key, const std::optional<bool>& v) {
    if (v) SetKey(entry, key, Value::Bool(*v));
  };
  auto set_text = [&entry](const char* key, const std::optional<std::string>& v) {
    if (v) SetKey(entry, key, Value::String(*v));
  };
  set_bool("tfo", TFO);
  set_bool("mptcp", MPTcp);
  set_bool("udp", UDP);
  set_bool("udp-over-tcp", UDPOverTCP);
  set_text("up", Up);
  set_text("down", Down);
  set_text("dialer-proxy", DialerProxy);
  set_bool("skip-cert-verify", SkipCertVerify);
  set_text("name-cert-verify", NameCertVerify);
  set_text("interface-name", Interface);
  if (RoutingMark) SetKey(entry, "routing-mark", Value::Int(*RoutingMark));
  set_text("ip-version", IPVersion);

  auto name_text = [&entry]() -> std::string {
    const Value* name = FindKey(entry, "name");
    return name != nullptr && name->kind() == Value::Kind::String ? name->AsString()
                                                                  : std::string();
  };
  for (const OverrideProxyNameSchema& rule : ProxyName) {
    if (!rule.Pattern.compiled()) continue;
    Result<std::string> renamed = rule.Pattern.ReplaceAll(name_text(), rule.Target);
    if (!renamed) return Errorf("proxy name replace error: %w", renamed.error());
    SetKey(entry, "name", Value::String(std::move(*renamed)));
  }
  if (AdditionalPrefix) SetKey(entry, "name", Value::String(*AdditionalPrefix + name_text()));
  if (AdditionalSuffix) SetKey(entry, "name", Value::String(name_text() + *AdditionalSuffix));

  for (size_t i = 0; i < OverrideExprs.size(); ++i) {
    if (Error err = OverrideExprs[i].Apply(entry)) {
      return Errorf("override-expr[%d] %q: %w", i, OverrideExprs[i].String(), err);
    }
  }
  return {};
}

}  // namespace tarsel::adapter::provider::override
