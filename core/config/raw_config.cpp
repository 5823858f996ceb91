/*
 * Turns configuration text into a RawConfig and a RawConfig back into JSON. The record types here
 * list their members in StructureFields tables that pair a member with its YAML and JSON keys, and
 * the decoder and encoder work from those tables. A YAML text is decrypted if armoured, parsed,
 * relieved of its proxies list where possible, decoded over the defaults, and the proxies are then
 * moved into the record. JSON is decoded straight over a record the caller supplies. The one
 * setting that carries over between calls is the geodata mode, which new default records copy.
 */
#include "config/raw_config.h"

#include <atomic>
#include <optional>

#include <nlohmann/json.hpp>

#include "component/age/age.h"
#include "rules/common/text.h"

namespace tarsel::config {

namespace {

using common::structure::Decoder;
using common::structure::DecoderOptions;
using common::structure::Field;
using common::structure::MapEntry;
using common::structure::Value;
using rules::common::EqualFold;

// The same key in YAML and JSON.
std::string Key(std::string_view key) {
  // Key("port") gives yaml:"port" json:"port". One argument fills both halves, so the two formats
  // cannot drift apart for a member declared this way.
  return "yaml:\"" + std::string(key) + "\" json:\"" + std::string(key) + "\"";
}
// A key left out of the JSON written back when its value is empty or zero.
std::string Omit(std::string_view key) {
  // The omitempty option sits in the json half alone: Omit("cwnd") gives yaml:"cwnd"
  // json:"cwnd,omitempty".
  return "yaml:\"" + std::string(key) + "\" json:\"" + std::string(key) + ",omitempty\"";
}

// Shared by the whole process, hence atomic: one thread may apply a mode while another builds a
// default record.
std::atomic<bool> geodata_mode{false};

// Where the default geodata and dashboard archives are downloaded from.
constexpr std::string_view kGeodataRelease =
    "https://github.com/nerovik/geodata/releases/download/latest/";
constexpr std::string_view kDashboardArchive =
    "https://github.com/nerovik/dashboard/archive/refs/heads/gh-pages.zip";

// Builds a decoder that finds fields by the key in one half of their tags, "yaml" or "json".
Decoder ReaderFor(std::string tag) {
  DecoderOptions options;
  // Has to come before the move on the next line, which leaves tag with an unspecified value. It
  // is true for YAML alone, where an unquoted 80 in a sniffer port list is then read as text.
  options.ScalarsAsText = tag == "yaml";
  options.TagKey = std::move(tag);
  // A key the document lacks is no error and the field keeps what the record already held. Reading
  // over the defaults rests on this.
  options.MissingKeysAllowed = true;
  options.IntegersByValue = true;
  return Decoder(std::move(options));
}

// The "proxies" list of a document, taken out of it, when the record decoder could only copy
// it entry by entry: one key spelt "proxies" (no other in another case, which the decoder would
// otherwise read), a list of maps with text keys and no null value. Anything else stays for the
// decoder, with its own errors.
std::optional<Value::List> TakeProxies(Value& doc) {
  // A root that is not a map, such as a lone text, is left for the decoder to refuse.
  if (doc.kind() != Value::Kind::Map) return std::nullopt;
  Value::Map& entries = doc.AsMap();
  // Here end() stands for no match yet. The scan goes on after a match, since a later key may be a
  // second spelling.
  auto found = entries.end();
  for (auto it = entries.begin(); it != entries.end(); ++it) {
    if (it->key.kind() != Value::Kind::String) return std::nullopt;
    if (!EqualFold(it->key.AsString(), "proxies")) continue;
    // Gives up on a second match and on a lone key in another case. With proxies followed by
    // Proxies, the first sets found and the second returns here; with Proxies alone, the spelling
    // test returns.
    if (found != entries.end() || it->key.AsString() != "proxies") return std::nullopt;
    found = it;
  }
  if (found == entries.end() || found->value.kind() != Value::Kind::List) return std::nullopt;
  // The whole list is checked before anything is moved, so a nullopt result leaves doc exactly as
  // it was and the decoder sees the full document.
  for (const Value& item : found->value.AsList()) {
    if (item.kind() != Value::Kind::Map) return std::nullopt;
    for (const MapEntry& entry : item.AsMap()) {
      if (entry.key.kind() != Value::Kind::String || entry.value.IsNull()) return std::nullopt;
    }
  }
  // The list has to leave its entry before erase destroys it. Erasing the key then keeps the
  // decoder from reading an emptied list.
  Value::List list = std::move(found->value.AsList());
  entries.erase(found);
  return list;
}

}  // namespace

// The table is built on the first call and shared by later ones; the language runs that
// initialisation once even when threads race for it. In an entry, the first text is the member's
// name and the last its keys. The tables below work the same way.
const FieldTable& RawCors::StructureFields() {
  static const FieldTable t = {
      Field("AllowOrigins", &RawCors::AllowOrigins, Key("allow-origins")),
      Field("AllowPrivateNetwork", &RawCors::AllowPrivateNetwork, Key("allow-private-network")),
  };
  return t;
}

// A new member needs an entry here as well as its declaration, because the decoder and encoder
// learn of members from this table.
const FieldTable& RawNTP::StructureFields() {
  static const FieldTable t = {
      Field("Enable", &RawNTP::Enable, Key("enable")),
      Field("Server", &RawNTP::Server, Key("server")),
      Field("Port", &RawNTP::Port, Key("port")),
      Field("Interval", &RawNTP::Interval, Key("interval")),
      Field("DialerProxy", &RawNTP::DialerProxy, Key("dialer-proxy")),
      Field("WriteToSystem", &RawNTP::WriteToSystem, Key("write-to-system")),
  };
  return t;
}

const FieldTable& RawTuicServer::StructureFields() {
  using R = RawTuicServer;
  // With the defaults, users, congestion-controller and cwnd are left out of the JSON, while
  // max-idle-time is written although it is marked the same way, as its default is 15000. The
  // token key is not marked, so an unset one is written as null.
  static const FieldTable t = {
      Field("Enable", &R::Enable, Key("enable")),
      Field("Listen", &R::Listen, Key("listen")),
      Field("Token", &R::Token, Key("token")),
      Field("Users", &R::Users, Omit("users")),
      Field("Certificate", &R::Certificate, Key("certificate")),
      Field("PrivateKey", &R::PrivateKey, Key("private-key")),
      Field("CongestionController", &R::CongestionController, Omit("congestion-controller")),
      Field("MaxIdleTime", &R::MaxIdleTime, Omit("max-idle-time")),
      Field("AuthenticationTimeout", &R::AuthenticationTimeout, Omit("authentication-timeout")),
      Field("ALPN", &R::ALPN, Omit("alpn")),
      Field("MaxUdpRelayPacketSize", &R::MaxUdpRelayPacketSize, Omit("max-udp-relay-packet-size")),
      Field("CWND", &R::CWND, Omit("cwnd")),
  };
  return t;
}

const FieldTable& RawIPTables::StructureFields() {
  static const FieldTable t = {
      Field("Enable", &RawIPTables::Enable, Key("enable")),
      Field("InboundInterface", &RawIPTables::InboundInterface, Key("inbound-interface")),
      Field("Bypass", &RawIPTables::Bypass, Key("bypass")),
      Field("DnsRedirect", &RawIPTables::DnsRedirect, Key("dns-redirect")),
  };
  return t;
}

// IP4PEnable answers to dialer-ip4p-convert, a key unlike the member's name, so search for the key
// text as well when tracing this setting.
const FieldTable& RawExperimental::StructureFields() {
  static const FieldTable t = {
      Field("Fingerprints", &RawExperimental::Fingerprints, Key("fingerprints")),
      Field("QUICGoDisableGSO", &RawExperimental::QUICGoDisableGSO, Key("quic-go-disable-gso")),
      Field("QUICGoDisableECN", &RawExperimental::QUICGoDisableECN, Key("quic-go-disable-ecn")),
      Field("IP4PEnable", &RawExperimental::IP4PEnable, Key("dialer-ip4p-convert")),
  };
  return t;
}

const FieldTable& RawProfile::StructureFields() {
  static const FieldTable t = {
      Field("StoreSelected", &RawProfile::StoreSelected, Key("store-selected")),
      Field("StoreFakeIP", &RawProfile::StoreFakeIP, Key("store-fake-ip")),
  };
  return t;
}

const FieldTable& RawGeoXUrl::StructureFields() {
  static const FieldTable t = {
      Field("GeoIp", &RawGeoXUrl::GeoIp, Key("geoip")),
      Field("Mmdb", &RawGeoXUrl::Mmdb, Key("mmdb")),
      Field("ASN", &RawGeoXUrl::ASN, Key("asn")),
      Field("GeoSite", &RawGeoXUrl::GeoSite, Key("geosite")),
  };
  return t;
}

const FieldTable& RawTLS::StructureFields() {
  static const FieldTable t = {
      Field("Certificate", &RawTLS::Certificate, Key("certificate")),
      Field("PrivateKey", &RawTLS::PrivateKey, Key("private-key")),
      Field("ClientAuthType", &RawTLS::ClientAuthType, Key("client-auth-type")),
      Field("ClientAuthCert", &RawTLS::ClientAuthCert, Key("client-auth-cert")),
      Field("EchKey", &RawTLS::EchKey, Key("ech-key")),
      Field("CustomTrustCert", &RawTLS::CustomTrustCert, Key("custom-certifactes")),
  };
  return t;
}

const FieldTable& RawDraylForAndroid::StructureFields() {
  static const FieldTable t = {
      Field("AppendSystemDNS", &RawDraylForAndroid::AppendSystemDNS, Key("append-system-dns")),
      Field("UiSubtitlePattern", &RawDraylForAndroid::UiSubtitlePattern,
            Key("ui-subtitle-pattern")),
  };
  return t;
}

// The order of entries is the order of the keys in the written JSON, and a test compares it in
// full, so adding or moving an entry changes that output. Rule spells its tag out because its two
// keys differ, which Key cannot express. Members such as NTP, TLS and Profile are records with
// tables of their own, and these give the nested keys.
const FieldTable& RawConfig::StructureFields() {
  using R = RawConfig;
  static const FieldTable t = {
      Field("Port", &R::Port, Key("port")),
      Field("SocksPort", &R::SocksPort, Key("socks-port")),
      Field("RedirPort", &R::RedirPort, Key("redir-port")),
      Field("TProxyPort", &R::TProxyPort, Key("tproxy-port")),
      Field("MixedPort", &R::MixedPort, Key("mixed-port")),
      Field("ShadowSocksConfig", &R::ShadowSocksConfig, Key("ss-config")),
      Field("VmessConfig", &R::VmessConfig, Key("vmess-config")),
      Field("InboundTfo", &R::InboundTfo, Key("inbound-tfo")),
      Field("InboundMPTCP", &R::InboundMPTCP, Key("inbound-mptcp")),
      Field("Authentication", &R::Authentication, Key("authentication")),
      Field("SkipAuthPrefixes", &R::SkipAuthPrefixes, Key("skip-auth-prefixes")),
      Field("LanAllowedIPs", &R::LanAllowedIPs, Key("lan-allowed-ips")),
      Field("LanDisAllowedIPs", &R::LanDisAllowedIPs, Key("lan-disallowed-ips")),
      Field("AllowLan", &R::AllowLan, Key("allow-lan")),
      Field("BindAddress", &R::BindAddress, Key("bind-address")),
      Field("Mode", &R::Mode, Key("mode")),
      Field("UnifiedDelay", &R::UnifiedDelay, Key("unified-delay")),
      Field("LogLevel", &R::LogLevel, Key("log-level")),
      Field("IPv6", &R::IPv6, Key("ipv6")),
      Field("ExternalController", &R::ExternalController, Key("external-controller")),
      Field("ExternalControllerRoutingMark", &R::ExternalControllerRoutingMark,
            Key("external-controller-routing-mark")),
      Field("ExternalControllerPipe", &R::ExternalControllerPipe, Key("external-controller-pipe")),
      Field("ExternalControllerUnix", &R::ExternalControllerUnix, Key("external-controller-unix")),
      Field("ExternalControllerTLS", &R::ExternalControllerTLS, Key("external-controller-tls")),
      Field("ExternalControllerCors", &R::ExternalControllerCors, Key("external-controller-cors")),
      Field("ExternalUI", &R::ExternalUI, Key("external-ui")),
      Field("ExternalUIURL", &R::ExternalUIURL, Key("external-ui-url")),
      Field("ExternalUIName", &R::ExternalUIName, Key("external-ui-name")),
      Field("ExternalDohServer", &R::ExternalDohServer, Key("external-doh-server")),
      Field("Secret", &R::Secret, Key("secret")),
      Field("Interface", &R::Interface, Key("interface-name")),
      Field("RoutingMark", &R::RoutingMark, Key("routing-mark")),
      Field("Tunnels", &R::Tunnels, Key("tunnels")),
      Field("GeoAutoUpdate", &R::GeoAutoUpdate, Key("geo-auto-update")),
      Field("GeoUpdateInterval", &R::GeoUpdateInterval, Key("geo-update-interval")),
      Field("GeodataMode", &R::GeodataMode, Key("geodata-mode")),
      Field("GeodataLoader", &R::GeodataLoader, Key("geodata-loader")),
      Field("GeositeMatcher", &R::GeositeMatcher, Key("geosite-matcher")),
      Field("TCPConcurrent", &R::TCPConcurrent, Key("tcp-concurrent")),
      Field("FindProcessMode", &R::FindProcessMode, Key("find-process-mode")),
      Field("GlobalClientFingerprint", &R::GlobalClientFingerprint,
            Key("global-client-fingerprint")),
      Field("GlobalUA", &R::GlobalUA, Key("global-ua")),
      Field("ETagSupport", &R::ETagSupport, Key("etag-support")),
      Field("KeepAliveIdle", &R::KeepAliveIdle, Key("keep-alive-idle")),
      Field("KeepAliveInterval", &R::KeepAliveInterval, Key("keep-alive-interval")),
      Field("DisableKeepAlive", &R::DisableKeepAlive, Key("disable-keep-alive")),
      Field("ProxyProvider", &R::ProxyProvider, Key("proxy-providers")),
      Field("RuleProvider", &R::RuleProvider, Key("rule-providers")),
      Field("Proxy", &R::Proxy, Key("proxies")),
      Field("ProxyGroup", &R::ProxyGroup, Key("proxy-groups")),
      Field("Rule", &R::Rule, R"(yaml:"rules" json:"rule")"),
      Field("SubRules", &R::SubRules, Key("sub-rules")),
      Field("Listeners", &R::Listeners, Key("listeners")),
      Field("Hosts", &R::Hosts, Key("hosts")),
      Field("DNS", &R::DNS, Key("dns")),
      Field("NTP", &R::NTP, Key("ntp")),
      Field("Tun", &R::Tun, Key("tun")),
      Field("TuicServer", &R::TuicServer, Key("tuic-server")),
      Field("IPTables", &R::IPTables, Key("iptables")),
      Field("Experimental", &R::Experimental, Key("experimental")),
      Field("Profile", &R::Profile, Key("profile")),
      Field("GeoXUrl", &R::GeoXUrl, Key("geox-url")),
      Field("Sniffer", &R::Sniffer, Key("sniffer")),
      Field("TLS", &R::TLS, Key("tls")),
      Field("DraylForAndroid", &R::DraylForAndroid, Key("drayl-for-android")),
  };
  return t;
}

bool GeodataMode() {
  return geodata_mode.load();
}
// Affects default records made afterwards; records that already exist keep the value they were
// given.
void SetGeodataMode(bool on) {
  geodata_mode.store(on);
}

// Fixed defaults are the member initialisers in the header. This adds the ones worked out at run
// time, so a plain RawConfig{} is not a full default record: its user agent, download addresses
// and allowed prefixes are empty.
RawConfig DefaultRawConfig() {
  RawConfig c;
  // Together the two prefixes cover every IPv4 and every IPv6 address. The parse results are
  // dereferenced without a check, so both literals have to stay valid prefixes.
  c.LanAllowedIPs = {*Prefix::Parse("0.0.0.0/0"), *Prefix::Parse("::/0")};
  c.GeodataMode = GeodataMode();
  // Gives drayl.oskel/1.10.0 with the present kEngineVersion.
  c.GlobalUA = "drayl.oskel/" + std::string(kEngineVersion);
  c.ExternalUIURL = std::string(kDashboardArchive);
  // kGeodataRelease ends in a slash, so a file name can be appended with nothing between.
  c.GeoXUrl.GeoIp = std::string(kGeodataRelease) + "geoip.dat";
  c.GeoXUrl.Mmdb = std::string(kGeodataRelease) + "geoip.oskeldb";
  c.GeoXUrl.ASN = std::string(kGeodataRelease) + "GeoLite2-ASN.mmdb";
  c.GeoXUrl.GeoSite = std::string(kGeodataRelease) + "geosite.dat";
  c.Hosts = Mapping{};
  return c;
}

// The caller gets either a complete record or an error; a record that was only partly filled is
// dropped together with the local variable.
Result<RawConfig> UnmarshalRawConfig(std::string_view text) {
  RawConfig config = DefaultRawConfig();
  // No operation of the system configures age identities for the configuration itself, so
  // an armoured text fails here; plain text passes through unchanged.
  // A plain text is read where it is: a large configuration is not copied first.
  std::optional<std::string> decrypted;
  // The armour has to open the text. With one space before it the text is not recognised as
  // armoured and goes to the YAML parser as it stands.
  if (component::age::IsArmored(text)) {
    Result<std::string> plain = component::age::DecryptBytes(text, {});
    if (!plain) return Wrap(plain.error(), "decrypt config error");
    decrypted = std::move(*plain);
  }
  // The view points into decrypted or into the caller's text, so decrypted is declared outside the
  // branch above to stay alive during the parse.
  Result<common::structure::Value> doc =
      common::structure::FromYAML(decrypted ? std::string_view(*decrypted) : text);
  if (!doc) return doc.error();
  // A large configuration is mostly its proxies: their entries move into the record, each
  // freed once moved, rather than being copied beside the whole document.
  std::optional<Value::List> proxies = TakeProxies(*doc);
  // One decoder serves all calls, since its options do not depend on the text being read.
  static const Decoder reader = ReaderFor("yaml");
  // Must run after TakeProxies, or the proxies would be copied here. When the list was taken, the
  // decoder finds no such key and leaves config.Proxy at its default.
  if (Error err = reader.Decode(*doc, &config)) return err;
  // Also runs for an empty list, which yields no proxies. When TakeProxies declined, the decoder
  // has already dealt with the key and its result must not be cleared.
  if (proxies) {
    config.Proxy.clear();
    // The count is known, so the vector is allocated once and does not regrow while the document
    // is still in memory.
    config.Proxy.reserve(proxies->size());
    for (Value& item : *proxies) {
      Mapping& proxy = config.Proxy.emplace_back();
      // An entry {name: a, type: ss} becomes a Mapping with two keys: the key text is copied and
      // the value moved. If a key is repeated, the last one wins.
      for (MapEntry& entry : item.AsMap())
        proxy.insert_or_assign(entry.key.AsString(), std::move(entry.value));
      // Drops the emptied map now, so its keys and storage are released before the next entry is
      // built.
      item = Value();
    }
  }
  return config;
}

namespace {

// Shared tail of both JSON readers. A document that failed to parse returns its error with config
// untouched. Decoding then writes directly into the caller's record and nothing here restores it
// on failure, so a caller that needs the old values has to keep a copy.
Error DecodeJSON(const Result<common::structure::Value>& doc, RawConfig& config) {
  if (!doc) return doc.error();
  // The proxies are not taken out first on this road; the decoder reads them like any other key.
  static const Decoder reader = ReaderFor("json");
  return reader.Decode(*doc, &config);
}

}  // namespace

// Keys absent from the JSON keep what config held, so the result depends on the record passed in.
// DefaultRawConfig gives the same starting point as the YAML reader.
Error UnmarshalRawConfigJSON(std::string_view json, RawConfig& config) {
  return DecodeJSON(common::structure::FromJSON(json), config);
}

// For a caller that already holds a parsed document, this saves writing it out as text and parsing
// it again.
Error UnmarshalRawConfigJSONDocument(const nlohmann::ordered_json& json, RawConfig& config) {
  return DecodeJSON(common::structure::FromJSONDocument(json), config);
}

// Encodes the record by the json half of its tags, then converts the value to an ordered_json,
// whose objects keep insertion order. A plain nlohmann::json would sort the keys by name and lose
// the record's order.
nlohmann::ordered_json MarshalRawConfigJSON(const RawConfig& config) {
  static const common::structure::Encoder writer("json");
  return common::structure::ToJSON(writer.EncodeValue(config));
}

}  // namespace tarsel::config
