#include "constant/metadata_json.h"

#include <string>
#include <type_traits>

#include <nlohmann/json.hpp>

namespace tarsel::constant {

namespace {

using GeoList = std::shared_ptr<std::vector<std::string>>;

// The connection-list fields in their order: field(key, value) for each. Both JSON forms
// are written from this one list, so they cannot drift apart.
template <class Field>
void VisitJSONFields(const Metadata& m, Field&& field) {
  field("network", m.NetWork.String());
  field("type", m.Type.String());
  field("sourceIP", IPText(m.SrcIP));
  field("destinationIP", IPText(m.DstIP));
  field("sourceGeoIP", m.SrcGeoIP);
  field("destinationGeoIP", m.DstGeoIP);
  field("sourceIPASN", m.SrcIPASN);
  field("destinationIPASN", m.DstIPASN);
  field("sourcePort", std::to_string(m.SrcPort));
  field("destinationPort", std::to_string(m.DstPort));
  field("inboundIP", IPText(m.InIP));
  field("inboundPort", std::to_string(m.InPort));
  field("inboundName", m.InName);
  field("inboundUser", m.InUser);
  field("rematchName", m.RematchName);
  field("host", m.Host);
  field("dnsMode", m.DNSMode.String());
  field("uid", m.Uid);
  field("process", m.Process);
  field("processPath", m.ProcessPath);
  field("specialProxy", m.SpecialProxy);
  field("specialRules", m.SpecialRules);
  field("remoteDestination", m.RemoteDst);
  field("dscp", m.DSCP);
  field("sniffHost", m.SniffHost);
}

}  // namespace

void to_json(nlohmann::ordered_json& j, const Metadata& m) {
  j = nlohmann::ordered_json::object();
  VisitJSONFields(m, [&j](const char* key, const auto& value) {
    if constexpr (std::is_same_v<std::decay_t<decltype(value)>, GeoList>) {
      j[key] = value ? nlohmann::ordered_json(*value) : nlohmann::ordered_json(nullptr);
    } else {
      j[key] = value;
    }
  });
}

void AppendJSON(common::jsontext::Writer& w, const Metadata& m) {
  char separator = '{';
  VisitJSONFields(m, [&w, &separator](const char* key, const auto& value) {
    using Value = std::decay_t<decltype(value)>;
    const char opening[] = {separator, '"', '\0'};
    separator = ',';
    w.Raw(opening).Raw(key).Raw("\":");
    if constexpr (std::is_same_v<Value, GeoList>) {
      value ? w.Strings(*value) : w.Null();
    } else if constexpr (std::is_integral_v<Value>) {
      w.Uint(value);
    } else {
      w.String(value);
    }
  });
  w.Raw("}");
}

}  // namespace tarsel::constant
