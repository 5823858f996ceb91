#include "tunnel/statistic/snapshot_json.h"

#include <boost/uuid/uuid_io.hpp>

#include "constant/metadata_json.h"

namespace tarsel::tunnel::statistic {

void AppendJSON(common::jsontext::Writer& w, const TrackerInfo& info) {
  w.Raw(R"({"id":)").String(boost::uuids::to_string(info.UUID));
  w.Raw(R"(,"metadata":)");
  if (info.Metadata) {
    constant::AppendJSON(w, *info.Metadata);
  } else {
    w.Null();
  }
  w.Raw(R"(,"upload":)").Int(info.UploadTotal.load());
  w.Raw(R"(,"download":)").Int(info.DownloadTotal.load());
  w.Raw(R"(,"start":)").String(FormatRFC3339Nano(info.Start));
  w.Raw(R"(,"chains":)").Strings(info.Chain);
  w.Raw(R"(,"providerChains":)").Strings(info.ProviderChain);
  w.Raw(R"(,"rule":)").String(info.Rule);
  w.Raw(R"(,"rulePayload":)").String(info.RulePayload);
  w.Raw("}");
}

void AppendJSON(common::jsontext::Writer& w, const Snapshot& snapshot) {
  w.Raw(R"({"downloadTotal":)").Int(snapshot.DownloadTotal);
  w.Raw(R"(,"uploadTotal":)").Int(snapshot.UploadTotal);
  w.Raw(R"(,"connections":)");
  if (snapshot.Connections.empty()) {
    w.Null();
  } else {
    char separator = '[';
    for (const auto& info : snapshot.Connections) {
      w.Raw({&separator, 1});
      separator = ',';
      AppendJSON(w, *info);
    }
    w.Raw("]");
  }
  w.Raw(R"(,"memory":)").Uint(snapshot.Memory);
  w.Raw("}");
}

std::string ToJSONText(const Snapshot& snapshot, common::jsontext::Options options) {
  std::string text;
  text.reserve(1024 * (snapshot.Connections.size() + 1));
  common::jsontext::Writer w(text, options);
  AppendJSON(w, snapshot);
  return text;
}

}  // namespace tarsel::tunnel::statistic
