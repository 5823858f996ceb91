#include "listener/inbound/snell.h"

#include "listener/inbound/entry_fields.h"

namespace tarsel::listener::inbound {

namespace structure = common::structure;

const structure::FieldTable& SnellObfsOption::StructureFields() {
  using structure::Field;
  using O = SnellObfsOption;
  static const structure::FieldTable t = {Field("Mode", &O::Mode, R"(inbound:"mode,omitempty")"),
                                          Field("Host", &O::Host, R"(inbound:"host,omitempty")")};
  return t;
}

const structure::FieldTable& SnellOption::StructureFields() {
  using structure::Field;
  using O = SnellOption;
  static const structure::FieldTable t = [] {
    structure::FieldTable t = {Field("Base", &O::Base, R"(inbound:",squash")"),
                               Field("Psk", &O::Psk, R"(inbound:"psk")"),
                               Field("Version", &O::Version, R"(inbound:"version,omitempty")"),
                               Field("UDP", &O::UDP, R"(inbound:"udp,omitempty")"),
                               Field("ObfsOpts", &O::ObfsOpts, R"(inbound:"obfs-opts,omitempty")")};
    AppendCamouflageFields<O>(t);
    return t;
  }();
  return t;
}

void to_json(Json& j, const SnellOption& o) {
  j = o.Base;
  j["Psk"] = o.Psk;
  j["Version"] = o.Version;
  j["UDP"] = o.UDP;
  j["ObfsMode"] = o.ObfsOpts.Mode;
  j["ObfsHost"] = o.ObfsOpts.Host;
  CamouflageToJson(o, j);
}

Result<std::shared_ptr<constant::InboundListener>> NewSnell(SnellOption option) {
  return NewServerEntry<Snell>(option, "Snell[%s] proxy listening at: %s", [&](const Base& base) {
    snell::ListenerSettings settings;
    settings.Listen = base.RawAddress();
    settings.Server = {.psk = option.Psk, .version = option.Version, .udp = option.UDP};
    settings.ObfsMode = option.ObfsOpts.Mode;
    if (option.ShadowTLS.Enable) settings.Layers.push_back("shadow-tls");
    settings.ShadowTLS = option.ShadowTLS;
    if (option.ResTLS.Enable) settings.Layers.push_back("res-tls");
    if (option.JLSConfig.Enable) settings.Layers.push_back("jls");
    settings.JLS = option.JLSConfig;
    return settings;
  });
}

}  // namespace tarsel::listener::inbound
