#pragma once
// RawConfig: the engine's configuration exactly as read, before any section becomes a running
// object. Its keys are the configuration format; YAML and JSON use the same keys except the
// rule list ("rules" in YAML, "rule" in JSON).
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "common/errors/result.h"
#include "common/structure/decoder.h"
#include "common/structure/value.h"
#include "config/modes.h"
#include "config/prefix.h"
#include "config/raw_sections.h"

namespace tarsel::config {

using common::structure::FieldTable;
using Texts = std::vector<std::string>;

struct RawCors {
  Texts AllowOrigins = {"*"};
  bool AllowPrivateNetwork = true;
  static const FieldTable& StructureFields();
  friend bool operator==(const RawCors&, const RawCors&) = default;
};

struct RawNTP {
  bool Enable = false;
  std::string Server = "pool.ntp.org";
  int64_t Port = 123;
  int64_t Interval = 30;
  std::string DialerProxy;
  bool WriteToSystem = false;
  static const FieldTable& StructureFields();
  friend bool operator==(const RawNTP&, const RawNTP&) = default;
};

struct RawTuicServer {
  bool Enable = false;
  std::string Listen;
  std::optional<Texts> Token;
  std::optional<std::map<std::string, std::string>> Users;
  std::string Certificate;
  std::string PrivateKey;
  std::string CongestionController;
  int64_t MaxIdleTime = 15000;
  int64_t AuthenticationTimeout = 1000;
  Texts ALPN = {"h3"};
  int64_t MaxUdpRelayPacketSize = 1500;
  int64_t CWND = 0;
  static const FieldTable& StructureFields();
  friend bool operator==(const RawTuicServer&, const RawTuicServer&) = default;
};

struct RawIPTables {
  bool Enable = false;
  std::string InboundInterface = "lo";
  Texts Bypass;
  bool DnsRedirect = true;
  static const FieldTable& StructureFields();
  friend bool operator==(const RawIPTables&, const RawIPTables&) = default;
};

struct RawExperimental {
  std::optional<Texts> Fingerprints;
  bool QUICGoDisableGSO = false;
  bool QUICGoDisableECN = true;
  bool IP4PEnable = false;
  static const FieldTable& StructureFields();
  friend bool operator==(const RawExperimental&, const RawExperimental&) = default;
};

struct RawProfile {
  bool StoreSelected = true;
  bool StoreFakeIP = false;
  static const FieldTable& StructureFields();
  friend bool operator==(const RawProfile&, const RawProfile&) = default;
};

struct RawGeoXUrl {
  std::string GeoIp;
  std::string Mmdb;
  std::string ASN;
  std::string GeoSite;
  static const FieldTable& StructureFields();
  friend bool operator==(const RawGeoXUrl&, const RawGeoXUrl&) = default;
};

struct RawTLS {
  std::string Certificate;
  std::string PrivateKey;
  std::string ClientAuthType;
  std::string ClientAuthCert;
  std::string EchKey;
  std::optional<Texts> CustomTrustCert;
  static const FieldTable& StructureFields();
  friend bool operator==(const RawTLS&, const RawTLS&) = default;
};

struct RawDraylForAndroid {
  bool AppendSystemDNS = false;
  std::string UiSubtitlePattern;
  static const FieldTable& StructureFields();
  friend bool operator==(const RawDraylForAndroid&, const RawDraylForAndroid&) = default;
};

using Mapping = std::map<std::string, common::structure::Value>;

struct RawConfig {
  int64_t Port = 0;
  int64_t SocksPort = 0;
  int64_t RedirPort = 0;
  int64_t TProxyPort = 0;
  int64_t MixedPort = 0;
  std::string ShadowSocksConfig;
  std::string VmessConfig;
  bool InboundTfo = false;
  bool InboundMPTCP = false;
  Texts Authentication;
  std::optional<std::vector<Prefix>> SkipAuthPrefixes;
  std::vector<Prefix> LanAllowedIPs;
  std::optional<std::vector<Prefix>> LanDisAllowedIPs;
  bool AllowLan = false;
  std::string BindAddress = "*";
  TunnelMode Mode;
  bool UnifiedDelay = false;
  LogLevelSetting LogLevel;
  bool IPv6 = true;
  std::string ExternalController;
  int64_t ExternalControllerRoutingMark = 0;
  std::string ExternalControllerPipe;
  std::string ExternalControllerUnix;
  std::string ExternalControllerTLS;
  RawCors ExternalControllerCors;
  std::string ExternalUI;
  std::string ExternalUIURL;
  std::string ExternalUIName;
  std::string ExternalDohServer;
  std::string Secret;
  std::string Interface;
  int64_t RoutingMark = 0;
  // Typed by the listeners' tunnel entries.
  std::optional<std::vector<common::structure::Value>> Tunnels;
  bool GeoAutoUpdate = false;
  int64_t GeoUpdateInterval = 24;
  bool GeodataMode = false;
  std::string GeodataLoader = "memconservative";
  std::string GeositeMatcher;
  bool TCPConcurrent = false;
  config::FindProcessMode FindProcessMode;
  std::string GlobalClientFingerprint;
  std::string GlobalUA;
  bool ETagSupport = true;
  int64_t KeepAliveIdle = 0;
  int64_t KeepAliveInterval = 0;
  bool DisableKeepAlive = false;

  std::optional<std::map<std::string, Mapping>> ProxyProvider;
  std::optional<std::map<std::string, Mapping>> RuleProvider;
  std::vector<Mapping> Proxy;
  std::vector<Mapping> ProxyGroup;
  Texts Rule;
  std::optional<std::map<std::string, Texts>> SubRules;
  std::optional<std::vector<Mapping>> Listeners;
  // Name to a text or a list of texts.
  Mapping Hosts;
  RawDNS DNS;
  RawNTP NTP;
  RawTun Tun;
  RawTuicServer TuicServer;
  RawIPTables IPTables;
  RawExperimental Experimental;
  RawProfile Profile;
  RawGeoXUrl GeoXUrl;
  RawSniffer Sniffer;
  RawTLS TLS;
  RawDraylForAndroid DraylForAndroid;

  static const FieldTable& StructureFields();
  friend bool operator==(const RawConfig&, const RawConfig&) = default;
};

// The engine's version text, part of the default user agent.
inline constexpr std::string_view kEngineVersion = "1.10.0";

// The geodata mode last applied by a configuration (false before any); copied into every
// new default record.
bool GeodataMode();
void SetGeodataMode(bool on);

// A fresh record holding every default.
RawConfig DefaultRawConfig();

// Reads a YAML configuration text over the defaults. An age-armoured text is decrypted first
// (and fails: no age identities are ever configured).
Result<RawConfig> UnmarshalRawConfig(std::string_view text);

// Reads a JSON configuration over `config` (the bridge fills a default record first).
Error UnmarshalRawConfigJSON(std::string_view json, RawConfig& config);
// The same from a JSON document already read.
Error UnmarshalRawConfigJSONDocument(const nlohmann::ordered_json& json, RawConfig& config);

// The record as JSON, keys in the record's order under their JSON names ("rule" for the rule
// list): enumerations and prefixes in their text forms, lists and mappings that were never set
// as null, and the "tuic-server" and "tun" keys marked so left out when empty or zero.
nlohmann::ordered_json MarshalRawConfigJSON(const RawConfig& config);

}  // namespace tarsel::config
