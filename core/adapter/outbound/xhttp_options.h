#pragma once
// XHTTPOptions: the "xhttp-opts" record of the VLESS adapter, with its reuse and separate
// download settings.
#include <map>
#include <string>
#include <vector>

#include "adapter/outbound/camouflage_options.h"
#include "adapter/outbound/ech_option.h"
#include "adapter/outbound/option_fields.h"
#include "adapter/outbound/reality_option.h"
#include "common/structure/decoder.h"
#include "common/structure/value.h"
#include "transport/xhttp/settings.h"

namespace tarsel::adapter::outbound {

struct XHTTPReuseSettings {
  std::string MaxConcurrency;
  std::string MaxConnections;
  std::string CMaxReuseTimes;
  std::string HMaxRequestTimes;
  std::string HMaxReusableSecs;
  int HKeepAlivePeriod = 0;

  static const common::structure::FieldTable& StructureFields();
};

// "download-settings": every key optional; an absent key takes the upload side's value, so
// the record keeps which keys were given.
struct XHTTPDownloadSettings : CertificateOption {
  std::string Path;
  std::string Host;
  std::map<std::string, std::string> Headers;
  std::string Server;
  int Port = 0;
  bool TLS = false;
  std::vector<std::string> ALPN;
  std::string ServerName;
  std::string ClientFingerprint;
  common::structure::Value ReuseSettings;
  ECHOptions ECHOpts;
  ShadowTLSOptions ShadowTLSOpts;
  RestlsOptions RestlsOpts;
  JLSOptions JLSOpts;
  RealityOptions RealityOpts;

  // The map as written, for the question "was this key given".
  common::structure::Value Given;
  bool Has(const char* key) const {
    return Given.kind() == common::structure::Value::Kind::Map && Given.Find(key) != nullptr;
  }

  static const common::structure::FieldTable& StructureFields();
};

// The keys of the XHTTP settings that a client names; the server-side ones ("no-sse-header",
// "sc-stream-up-server-secs", "sc-max-buffered-posts") are not read and keep their defaults.
struct XHTTPOptions : transport::xhttp::Settings {
  common::structure::Value ReuseSettings;
  common::structure::Value DownloadSettings;

  static const common::structure::FieldTable& StructureFields();
};

}  // namespace tarsel::adapter::outbound
