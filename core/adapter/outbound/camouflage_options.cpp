#include "adapter/outbound/camouflage_options.h"

namespace tarsel::adapter::outbound {

using common::structure::Field;
using common::structure::FieldTable;

const FieldTable& RestlsOptions::StructureFields() {
  static const FieldTable t = {
      Field("Password", &RestlsOptions::Password, R"(proxy:"password,omitempty")"),
      Field("VersionHint", &RestlsOptions::VersionHint, R"(proxy:"version-hint,omitempty")"),
      Field("RestlsScript", &RestlsOptions::RestlsScript, R"(proxy:"restls-script,omitempty")"),
  };
  return t;
}

Result<std::optional<RestlsConfig>> RestlsOptions::Parse(
    const std::string& server_name, const std::string& client_fingerprint) const {
  if (Password.empty() && VersionHint.empty() && RestlsScript.empty())
    return std::optional<RestlsConfig>{};
  return std::optional<RestlsConfig>(
      RestlsConfig{server_name, Password, VersionHint, RestlsScript, client_fingerprint});
}

const FieldTable& ShadowTLSOptions::StructureFields() {
  static const FieldTable t = {
      Field("Password", &ShadowTLSOptions::Password, R"(proxy:"password,omitempty")"),
      Field("Version", &ShadowTLSOptions::Version, R"(proxy:"version,omitempty")"),
  };
  return t;
}

Result<std::optional<ShadowTLSConfig>> ShadowTLSOptions::Parse() const {
  if (Password.empty() && Version == 0) return std::optional<ShadowTLSConfig>{};
  const int version = Version == 0 ? 2 : Version;
  if (version < 0 || version > 3)
    return Errorf("shadow-tls: unknown protocol version: %d", static_cast<int64_t>(version));
  return std::optional<ShadowTLSConfig>(ShadowTLSConfig{Password, version});
}

const FieldTable& JLSOptions::StructureFields() {
  static const FieldTable t = {
      Field("UserName", &JLSOptions::UserName, R"(proxy:"username")"),
      Field("Password", &JLSOptions::Password, R"(proxy:"password")"),
  };
  return t;
}

Result<std::optional<JLSConfig>> JLSOptions::Parse() const {
  if (UserName.empty() && Password.empty()) return std::optional<JLSConfig>{};
  if (UserName.empty()) return Error::New("jls: username is required");
  if (Password.empty()) return Error::New("jls: password is required");
  return std::optional<JLSConfig>(JLSConfig{UserName, Password});
}

const FieldTable& TLSMirrorTimeSpec::StructureFields() {
  static const FieldTable t = {
      Field("BaseNanoseconds", &TLSMirrorTimeSpec::BaseNanoseconds,
            R"(proxy:"base-nanoseconds,omitempty")"),
      Field("UniformRandomMultiplierNanoseconds",
            &TLSMirrorTimeSpec::UniformRandomMultiplierNanoseconds,
            R"(proxy:"uniform-random-multiplier-nanoseconds,omitempty")"),
  };
  return t;
}

const FieldTable& TLSMirrorTransportLayerPadding::StructureFields() {
  static const FieldTable t = {
      Field("Enabled", &TLSMirrorTransportLayerPadding::Enabled, R"(proxy:"enabled,omitempty")"),
  };
  return t;
}

const FieldTable& TLSMirrorConnectionEnrolment::StructureFields() {
  static const FieldTable t = {
      Field("PrimaryIngressOutbound", &TLSMirrorConnectionEnrolment::PrimaryIngressOutbound,
            R"(proxy:"primary-ingress-outbound,omitempty")"),
      Field("PrimaryEgressOutbound", &TLSMirrorConnectionEnrolment::PrimaryEgressOutbound,
            R"(proxy:"primary-egress-outbound,omitempty")"),
  };
  return t;
}

const FieldTable& TLSMirrorTrafficHeader::StructureFields() {
  static const FieldTable t = {
      Field("Name", &TLSMirrorTrafficHeader::Name, R"(proxy:"name,omitempty")"),
      Field("Value", &TLSMirrorTrafficHeader::Value, R"(proxy:"value,omitempty")"),
      Field("Values", &TLSMirrorTrafficHeader::Values, R"(proxy:"values,omitempty")"),
  };
  return t;
}

const FieldTable& TLSMirrorTrafficTransferCandidate::StructureFields() {
  static const FieldTable t = {
      Field("Weight", &TLSMirrorTrafficTransferCandidate::Weight, R"(proxy:"weight,omitempty")"),
      Field("GotoLocation", &TLSMirrorTrafficTransferCandidate::GotoLocation,
            R"(proxy:"goto-location,omitempty")"),
  };
  return t;
}

const FieldTable& TLSMirrorTrafficStep::StructureFields() {
  static const FieldTable t = {
      Field("Name", &TLSMirrorTrafficStep::Name, R"(proxy:"name,omitempty")"),
      Field("Host", &TLSMirrorTrafficStep::Host, R"(proxy:"host,omitempty")"),
      Field("Path", &TLSMirrorTrafficStep::Path, R"(proxy:"path,omitempty")"),
      Field("Method", &TLSMirrorTrafficStep::Method, R"(proxy:"method,omitempty")"),
      Field("Headers", &TLSMirrorTrafficStep::Headers, R"(proxy:"headers,omitempty")"),
      Field("NextStep", &TLSMirrorTrafficStep::NextStep, R"(proxy:"next-step,omitempty")"),
      Field("ConnectionReady", &TLSMirrorTrafficStep::ConnectionReady,
            R"(proxy:"connection-ready,omitempty")"),
      Field("ConnectionRecallExit", &TLSMirrorTrafficStep::ConnectionRecallExit,
            R"(proxy:"connection-recall-exit,omitempty")"),
      Field("WaitTime", &TLSMirrorTrafficStep::WaitTime, R"(proxy:"wait-time,omitempty")"),
      Field("H2DoNotWaitForDownloadFinish", &TLSMirrorTrafficStep::H2DoNotWaitForDownloadFinish,
            R"(proxy:"h2-do-not-wait-for-download-finish,omitempty")"),
  };
  return t;
}

const FieldTable& TLSMirrorTrafficGenerator::StructureFields() {
  static const FieldTable t = {
      Field("Steps", &TLSMirrorTrafficGenerator::Steps, R"(proxy:"steps,omitempty")"),
  };
  return t;
}

const FieldTable& TLSMirrorOptions::StructureFields() {
  static const FieldTable t = {
      Field("PrimaryKey", &TLSMirrorOptions::PrimaryKey, R"(proxy:"primary-key,omitempty")"),
      Field("ExplicitNonceCiphersuites", &TLSMirrorOptions::ExplicitNonceCiphersuites,
            R"(proxy:"explicit-nonce-ciphersuites,omitempty")"),
      Field("DeferInstanceDerivedWriteTime", &TLSMirrorOptions::DeferInstanceDerivedWriteTime,
            R"(proxy:"defer-instance-derived-write-time,omitempty")"),
      Field("TransportLayerPadding", &TLSMirrorOptions::TransportLayerPadding,
            R"(proxy:"transport-layer-padding,omitempty")"),
      Field("ConnectionEnrolment", &TLSMirrorOptions::ConnectionEnrolment,
            R"(proxy:"connection-enrolment,omitempty")"),
      Field("EmbeddedTrafficGenerator", &TLSMirrorOptions::EmbeddedTrafficGenerator,
            R"(proxy:"embedded-traffic-generator,omitempty")"),
      Field("SequenceWatermarkingEnabled", &TLSMirrorOptions::SequenceWatermarkingEnabled,
            R"(proxy:"sequence-watermarking-enabled,omitempty")"),
  };
  return t;
}

std::optional<TLSMirrorConfig> TLSMirrorOptions::Build() const {
  if (PrimaryKey.empty()) return std::nullopt;
  TLSMirrorConfig c;
  c.PrimaryKey = PrimaryKey;
  c.ExplicitNonceCiphersuites = ExplicitNonceCiphersuites;
  c.DeferBaseNanoseconds = DeferInstanceDerivedWriteTime.BaseNanoseconds;
  c.DeferUniformRandomMultiplierNanoseconds =
      DeferInstanceDerivedWriteTime.UniformRandomMultiplierNanoseconds;
  c.TransportLayerPadding = TransportLayerPadding.Enabled;
  c.ConnectionEnrolment = ConnectionEnrolment;
  c.SequenceWatermarkingEnabled = SequenceWatermarkingEnabled;
  if (!EmbeddedTrafficGenerator.Steps.empty())
    c.EmbeddedTrafficGenerator = EmbeddedTrafficGenerator;
  return c;
}

}  // namespace tarsel::adapter::outbound
