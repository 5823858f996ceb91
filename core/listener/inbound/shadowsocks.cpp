#include "listener/inbound/shadowsocks.h"

#include "listener/inbound/entry_fields.h"

namespace tarsel::listener::inbound {

namespace structure = common::structure;

const structure::FieldTable& ShadowSocksOption::StructureFields() {
  using structure::Field;
  using O = ShadowSocksOption;
  static const structure::FieldTable t = [] {
    structure::FieldTable t = {
        Field("Base", &O::Base, R"(inbound:",squash")"),
        Field("Password", &O::Password, R"(inbound:"password")"),
        Field("Cipher", &O::Cipher, R"(inbound:"cipher")"),
        Field("UDP", &O::UDP, R"(inbound:"udp,omitempty")"),
        Field("MuxOption", &O::MuxOption, R"(inbound:"mux-option,omitempty")")};
    AppendCamouflageFields<O>(t);
    t.push_back(Field("KcpTun", &O::KcpTun, R"(inbound:"kcp-tun,omitempty")"));
    t.push_back(Field("SimpleObfs", &O::SimpleObfs, R"(inbound:"simple-obfs,omitempty")"));
    return t;
  }();
  return t;
}

void to_json(Json& j, const ShadowSocksOption& o) {
  j = o.Base;
  j["Password"] = o.Password;
  j["Cipher"] = o.Cipher;
  j["UDP"] = o.UDP;
  j["MuxOption"] = o.MuxOption;
  CamouflageToJson(o, j);
  j["KcpTun"] = o.KcpTun;
  j["SimpleObfs"] = o.SimpleObfs;
}

Result<std::shared_ptr<constant::InboundListener>> NewShadowSocks(ShadowSocksOption option) {
  return NewServerEntry<ShadowSocks>(
      option, "ShadowSocks[%s] proxy listening at: %s", [&](const Base& base) {
        return config::ShadowsocksServer{.Enable = true,
                                         .Listen = base.RawAddress(),
                                         .Password = option.Password,
                                         .Cipher = option.Cipher,
                                         .Udp = option.UDP,
                                         .MuxOption = option.MuxOption,
                                         .ShadowTLS = option.ShadowTLS,
                                         .ResTLS = option.ResTLS,
                                         .JLSConfig = option.JLSConfig,
                                         .KcpTun = option.KcpTun,
                                         .SimpleObfs = option.SimpleObfs};
      });
}

}  // namespace tarsel::listener::inbound
