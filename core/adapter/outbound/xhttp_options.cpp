#include "adapter/outbound/xhttp_options.h"

#include "adapter/outbound/option_fields.h"

namespace tarsel::adapter::outbound {

using common::structure::Field;

const common::structure::FieldTable& XHTTPReuseSettings::StructureFields() {
  using O = XHTTPReuseSettings;
  static const common::structure::FieldTable t = {
      Field("MaxConcurrency", &O::MaxConcurrency, R"(proxy:"max-concurrency,omitempty")"),
      Field("MaxConnections", &O::MaxConnections, R"(proxy:"max-connections,omitempty")"),
      Field("CMaxReuseTimes", &O::CMaxReuseTimes, R"(proxy:"c-max-reuse-times,omitempty")"),
      Field("HMaxRequestTimes", &O::HMaxRequestTimes, R"(proxy:"h-max-request-times,omitempty")"),
      Field("HMaxReusableSecs", &O::HMaxReusableSecs, R"(proxy:"h-max-reusable-secs,omitempty")"),
      Field("HKeepAlivePeriod", &O::HKeepAlivePeriod, R"(proxy:"h-keep-alive-period,omitempty")"),
  };
  return t;
}

const common::structure::FieldTable& XHTTPDownloadSettings::StructureFields() {
  using O = XHTTPDownloadSettings;
  static const common::structure::FieldTable t = JoinFields({
      {
          Field("Path", &O::Path, R"(proxy:"path,omitempty")"),
          Field("Host", &O::Host, R"(proxy:"host,omitempty")"),
          Field("Headers", &O::Headers, R"(proxy:"headers,omitempty")"),
          Field("Server", &O::Server, R"(proxy:"server,omitempty")"),
          Field("Port", &O::Port, R"(proxy:"port,omitempty")"),
          Field("TLS", &O::TLS, R"(proxy:"tls,omitempty")"),
          Field("ALPN", &O::ALPN, R"(proxy:"alpn,omitempty")"),
      },
      CertificateFields<O>(),
      {
          Field("ServerName", &O::ServerName, R"(proxy:"servername,omitempty")"),
          Field("ClientFingerprint", &O::ClientFingerprint,
                R"(proxy:"client-fingerprint,omitempty")"),
          Field("ReuseSettings", &O::ReuseSettings, R"(proxy:"reuse-settings,omitempty")"),
          Field("ECHOpts", &O::ECHOpts, R"(proxy:"ech-opts,omitempty")"),
          Field("ShadowTLSOpts", &O::ShadowTLSOpts, R"(proxy:"shadow-tls-opts,omitempty")"),
          Field("RestlsOpts", &O::RestlsOpts, R"(proxy:"restls-opts,omitempty")"),
          Field("JLSOpts", &O::JLSOpts, R"(proxy:"jls-opts,omitempty")"),
          Field("RealityOpts", &O::RealityOpts, R"(proxy:"reality-opts,omitempty")"),
      },
  });
  return t;
}

const common::structure::FieldTable& XHTTPOptions::StructureFields() {
  using O = XHTTPOptions;
  static const common::structure::FieldTable t = {
      InheritedField<O>("Host", &O::Host, R"(proxy:"host,omitempty")"),
      InheritedField<O>("Path", &O::Path, R"(proxy:"path,omitempty")"),
      InheritedField<O>("Mode", &O::Mode, R"(proxy:"mode,omitempty")"),
      InheritedField<O>("Headers", &O::Headers, R"(proxy:"headers,omitempty")"),
      InheritedField<O>("NoGRPCHeader", &O::NoGRPCHeader, R"(proxy:"no-grpc-header,omitempty")"),
      InheritedField<O>("XPaddingBytes", &O::XPaddingBytes, R"(proxy:"x-padding-bytes,omitempty")"),
      InheritedField<O>("XPaddingObfsMode", &O::XPaddingObfsMode,
                        R"(proxy:"x-padding-obfs-mode,omitempty")"),
      InheritedField<O>("XPaddingKey", &O::XPaddingKey, R"(proxy:"x-padding-key,omitempty")"),
      InheritedField<O>("XPaddingHeader", &O::XPaddingHeader,
                        R"(proxy:"x-padding-header,omitempty")"),
      InheritedField<O>("XPaddingPlacement", &O::XPaddingPlacement,
                        R"(proxy:"x-padding-placement,omitempty")"),
      InheritedField<O>("XPaddingMethod", &O::XPaddingMethod,
                        R"(proxy:"x-padding-method,omitempty")"),
      InheritedField<O>("UplinkHTTPMethod", &O::UplinkHTTPMethod,
                        R"(proxy:"uplink-http-method,omitempty")"),
      InheritedField<O>("SessionPlacement", &O::SessionPlacement,
                        R"(proxy:"session-placement,omitempty")"),
      InheritedField<O>("SessionKey", &O::SessionKey, R"(proxy:"session-key,omitempty")"),
      InheritedField<O>("SessionTable", &O::SessionTable, R"(proxy:"session-table,omitempty")"),
      InheritedField<O>("SessionLength", &O::SessionLength, R"(proxy:"session-length,omitempty")"),
      InheritedField<O>("SeqPlacement", &O::SeqPlacement, R"(proxy:"seq-placement,omitempty")"),
      InheritedField<O>("SeqKey", &O::SeqKey, R"(proxy:"seq-key,omitempty")"),
      InheritedField<O>("UplinkDataPlacement", &O::UplinkDataPlacement,
                        R"(proxy:"uplink-data-placement,omitempty")"),
      InheritedField<O>("UplinkDataKey", &O::UplinkDataKey, R"(proxy:"uplink-data-key,omitempty")"),
      InheritedField<O>("UplinkChunkSize", &O::UplinkChunkSize,
                        R"(proxy:"uplink-chunk-size,omitempty")"),
      InheritedField<O>("ScMaxEachPostBytes", &O::ScMaxEachPostBytes,
                        R"(proxy:"sc-max-each-post-bytes,omitempty")"),
      InheritedField<O>("ScMinPostsIntervalMs", &O::ScMinPostsIntervalMs,
                        R"(proxy:"sc-min-posts-interval-ms,omitempty")"),
      Field("ReuseSettings", &O::ReuseSettings, R"(proxy:"reuse-settings,omitempty")"),
      Field("DownloadSettings", &O::DownloadSettings, R"(proxy:"download-settings,omitempty")"),
  };
  return t;
}

}  // namespace tarsel::adapter::outbound
