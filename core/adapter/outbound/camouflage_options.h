#pragma once
// The option records of the TLS look-alike layers ("restls-opts", "shadow-tls-opts",
// "jls-opts", "tlsmirror-opts"). ShadowTLS and JLS are built (transport/shadowtls,
// transport/jls); the others are not yet: their records are read and checked so entries that
// carry them are accepted or refused with the right words, and the configurations they yield
// are what those layers will take.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/errors/result.h"
#include "common/structure/decoder.h"

namespace tarsel::adapter::outbound {

// ---- Restls ----
struct RestlsConfig {
  std::string ServerName;
  std::string Password;
  std::string VersionHint;
  std::string Script;
  std::string ClientFingerprint;
};

struct RestlsOptions {
  std::string Password;
  std::string VersionHint;
  std::string RestlsScript;

  static const common::structure::FieldTable& StructureFields();
  // None when all three keys are empty.
  Result<std::optional<RestlsConfig>> Parse(const std::string& server_name,
                                            const std::string& client_fingerprint) const;
};

// ---- ShadowTLS ----
struct ShadowTLSConfig {
  std::string Password;
  int Version = 2;
};

struct ShadowTLSOptions {
  std::string Password;
  int Version = 0;

  static const common::structure::FieldTable& StructureFields();
  // None when the password is empty and the version 0; version 0 means 2.
  Result<std::optional<ShadowTLSConfig>> Parse() const;
};

// ---- JLS ----
struct JLSConfig {
  std::string UserName;
  std::string Password;
};

struct JLSOptions {
  std::string UserName;
  std::string Password;

  static const common::structure::FieldTable& StructureFields();
  Result<std::optional<JLSConfig>> Parse() const;
};

// ---- TLSMirror ----
struct TLSMirrorTimeSpec {
  uint64_t BaseNanoseconds = 0;
  uint64_t UniformRandomMultiplierNanoseconds = 0;
  static const common::structure::FieldTable& StructureFields();
};

struct TLSMirrorTransportLayerPadding {
  bool Enabled = false;
  static const common::structure::FieldTable& StructureFields();
};

struct TLSMirrorConnectionEnrolment {
  std::string PrimaryIngressOutbound;
  std::string PrimaryEgressOutbound;
  static const common::structure::FieldTable& StructureFields();
};

struct TLSMirrorTrafficHeader {
  std::string Name;
  std::string Value;
  std::vector<std::string> Values;
  static const common::structure::FieldTable& StructureFields();
};

struct TLSMirrorTrafficTransferCandidate {
  int32_t Weight = 0;
  int64_t GotoLocation = 0;
  static const common::structure::FieldTable& StructureFields();
};

struct TLSMirrorTrafficStep {
  std::string Name;
  std::string Host;
  std::string Path;
  std::string Method;
  std::vector<TLSMirrorTrafficHeader> Headers;
  std::vector<TLSMirrorTrafficTransferCandidate> NextStep;
  bool ConnectionReady = false;
  bool ConnectionRecallExit = false;
  TLSMirrorTimeSpec WaitTime;
  bool H2DoNotWaitForDownloadFinish = false;
  static const common::structure::FieldTable& StructureFields();
};

struct TLSMirrorTrafficGenerator {
  std::vector<TLSMirrorTrafficStep> Steps;
  static const common::structure::FieldTable& StructureFields();
};

// What the TLSMirror layer takes: the record's values, the enrolment and the generator only
// when present.
struct TLSMirrorConfig {
  std::string PrimaryKey;
  std::vector<uint16_t> ExplicitNonceCiphersuites;
  uint64_t DeferBaseNanoseconds = 0;
  uint64_t DeferUniformRandomMultiplierNanoseconds = 0;
  bool TransportLayerPadding = false;
  std::optional<TLSMirrorConnectionEnrolment> ConnectionEnrolment;
  bool SequenceWatermarkingEnabled = false;
  std::optional<TLSMirrorTrafficGenerator> EmbeddedTrafficGenerator;
};

struct TLSMirrorOptions {
  std::string PrimaryKey;
  std::vector<uint16_t> ExplicitNonceCiphersuites;
  TLSMirrorTimeSpec DeferInstanceDerivedWriteTime;
  TLSMirrorTransportLayerPadding TransportLayerPadding;
  std::optional<TLSMirrorConnectionEnrolment> ConnectionEnrolment;
  TLSMirrorTrafficGenerator EmbeddedTrafficGenerator;
  bool SequenceWatermarkingEnabled = false;

  static const common::structure::FieldTable& StructureFields();
  // None without "primary-key"; checks nothing else.
  std::optional<TLSMirrorConfig> Build() const;
};

}  // namespace tarsel::adapter::outbound
