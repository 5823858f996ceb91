#include "listener/config/tunnel.h"

#include <boost/algorithm/string/split.hpp>
#include <boost/algorithm/string/trim.hpp>
#include <nlohmann/json.hpp>

#include "common/structure/decoder.h"
#include "constant/metadata.h"

namespace tarsel::listener::config {

namespace {

std::vector<std::string> Split(std::string_view text, char sep) {
  std::vector<std::string> parts;
  boost::algorithm::split(parts, text, [sep](char c) { return c == sep; });
  return parts;
}

bool SplitsIntoHostPort(const std::string& text) {
  std::string host, port;
  return !constant::SplitHostPort(text, host, port);
}

struct TunnelMap {
  std::vector<std::string> Network;
  std::string Address;
  std::string Target;
  std::string Proxy;
  static const common::structure::FieldTable& StructureFields() {
    using common::structure::Field;
    static const common::structure::FieldTable t = {
        Field("Network", &TunnelMap::Network, R"(yaml:"network" json:"network")"),
        Field("Address", &TunnelMap::Address, R"(yaml:"address" json:"address")"),
        Field("Target", &TunnelMap::Target, R"(yaml:"target" json:"target")"),
        Field("Proxy", &TunnelMap::Proxy, R"(yaml:"proxy" json:"proxy")")};
    return t;
  }
};

}  // namespace

Error Tunnel::UnmarshalText(std::string_view text) {
  std::vector<std::string> parts = Split(text, ',');
  for (auto& p : parts)
    boost::algorithm::trim(p);
  if (parts.size() != 3 && parts.size() != 4) return Errorf("invalid tunnel config %s", text);
  std::vector<std::string> networks = Split(parts[0], '/');
  for (const auto& n : networks) {
    if (n != "tcp" && n != "udp") return Errorf("invalid tunnel network %s", n);
  }
  for (size_t i = 1; i <= 2; ++i) {
    if (!SplitsIntoHostPort(parts[i]))
      return Errorf("invalid tunnel target or address %s", parts[i]);
  }
  Network = std::move(networks);
  Address = parts[1];
  Target = parts[2];
  Proxy = parts.size() == 4 ? parts[3] : "";
  return {};
}

Error Tunnel::UnmarshalValue(const common::structure::Value& v, std::string_view tag) {
  if (v.kind() == common::structure::Value::Kind::String) return UnmarshalText(v.AsString());
  common::structure::DecoderOptions options;
  options.TagKey = std::string(tag.empty() ? "yaml" : tag);
  options.MissingKeysAllowed = true;
  TunnelMap m;
  // The map form is read as it is, without the text form's checks.
  if (Error err =
          common::structure::Decoder(options).DecodeRecord("", v, TunnelMap::StructureFields(), &m))
    return err;
  Network = std::move(m.Network);
  Address = std::move(m.Address);
  Target = std::move(m.Target);
  Proxy = std::move(m.Proxy);
  return {};
}

}  // namespace tarsel::listener::config
