/*
 * Exercises RawConfig through its public functions alone. The first tests read YAML and JSON over
 * the defaults and pin down default values, key names and error texts. The JSON tests then fix the
 * written key order, the form of unset values, and that a written record reads back equal. The
 * last test sends the same proxies down both roads of UnmarshalRawConfig and compares the
 * outcomes. The geodata mode is shared by the process, so the test that changes it sets it back to
 * false.
 */
#include "config/raw_config.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace tarsel::config {
namespace {

// Reads an empty text rather than calling DefaultRawConfig, so the YAML parser and the decoder
// also have to accept a document with no keys and leave the defaults alone.
TEST(RawConfigTest, EmptyTextGivesEveryDefault) {
  Result<RawConfig> read = UnmarshalRawConfig("");
  ASSERT_TRUE(read.ok()) << read.error().text();
  const RawConfig& c = *read;
  EXPECT_EQ(c.Port, 0);
  EXPECT_EQ(c.MixedPort, 0);
  EXPECT_TRUE(c.Authentication.empty());
  // Unset and empty are different states: an optional list without a value is written to JSON as
  // null, while an empty vector is written as [].
  EXPECT_FALSE(c.SkipAuthPrefixes.has_value());
  ASSERT_EQ(c.LanAllowedIPs.size(), 2u);
  EXPECT_EQ(c.LanAllowedIPs[0].String(), "0.0.0.0/0");
  EXPECT_EQ(c.LanAllowedIPs[1].String(), "::/0");
  EXPECT_FALSE(c.LanDisAllowedIPs.has_value());
  EXPECT_FALSE(c.AllowLan);
  EXPECT_EQ(c.BindAddress, "*");
  EXPECT_EQ(c.Mode.String(), "rule");
  EXPECT_EQ(c.LogLevel.String(), "info");
  EXPECT_TRUE(c.IPv6);
  EXPECT_EQ(c.ExternalControllerCors.AllowOrigins, Texts{"*"});
  EXPECT_TRUE(c.ExternalControllerCors.AllowPrivateNetwork);
  // Only the tail is compared, so the test does not depend on where the archive is hosted.
  EXPECT_TRUE(c.ExternalUIURL.ends_with("/archive/refs/heads/gh-pages.zip"));
  EXPECT_EQ(c.GeoUpdateInterval, 24);
  EXPECT_FALSE(c.GeodataMode);
  EXPECT_EQ(c.GeodataLoader, "memconservative");
  EXPECT_EQ(c.FindProcessMode.String(), "strict");
  // Holds the version as a literal, so a new kEngineVersion means changing this line and the
  // /global-ua value in the JSON test below.
  EXPECT_EQ(c.GlobalUA, "drayl.oskel/1.10.0");
  EXPECT_TRUE(c.ETagSupport);
  EXPECT_TRUE(c.Proxy.empty());
  EXPECT_TRUE(c.Rule.empty());
  EXPECT_FALSE(c.ProxyProvider.has_value());
  EXPECT_FALSE(c.Listeners.has_value());
  EXPECT_TRUE(c.Hosts.empty());
  EXPECT_EQ(c.NTP.Port, 123);
  EXPECT_EQ(c.NTP.Interval, 30);
  EXPECT_FALSE(c.NTP.Server.empty());
  EXPECT_EQ(c.TuicServer.MaxIdleTime, 15000);
  EXPECT_EQ(c.TuicServer.AuthenticationTimeout, 1000);
  EXPECT_EQ(c.TuicServer.ALPN, Texts{"h3"});
  EXPECT_EQ(c.TuicServer.MaxUdpRelayPacketSize, 1500);
  EXPECT_EQ(c.IPTables.InboundInterface, "lo");
  EXPECT_TRUE(c.IPTables.DnsRedirect);
  EXPECT_FALSE(c.Experimental.QUICGoDisableGSO);
  EXPECT_TRUE(c.Experimental.QUICGoDisableECN);
  EXPECT_TRUE(c.Profile.StoreSelected);
  EXPECT_FALSE(c.Profile.StoreFakeIP);
  EXPECT_TRUE(c.GeoXUrl.GeoIp.ends_with("/releases/download/latest/geoip.dat"));
  EXPECT_TRUE(c.GeoXUrl.Mmdb.ends_with("/releases/download/latest/geoip.oskeldb"));
  EXPECT_TRUE(c.GeoXUrl.ASN.ends_with("/releases/download/latest/GeoLite2-ASN.mmdb"));
  EXPECT_TRUE(c.GeoXUrl.GeoSite.ends_with("/releases/download/latest/geosite.dat"));
  EXPECT_FALSE(c.TLS.CustomTrustCert.has_value());

  // A default record copies the mode at the moment it is made, so the setter has to come first.
  // The reset matters because the GeodataMode expectation above counts on false, and would fail if
  // this test were repeated in the same process.
  SetGeodataMode(true);
  // EXPECT and not ASSERT, so that the reset below still runs when this check fails.
  EXPECT_TRUE(DefaultRawConfig().GeodataMode);
  SetGeodataMode(false);
}

TEST(RawConfigTest, ReadsYamlOverTheDefaults) {
  // Mixes keys that must take effect with two that must be passed over without an error, rule and
  // unknown-key.
  Result<RawConfig> read = UnmarshalRawConfig(
      "mixed-port: 7890\n"
      "mode: GLOBAL\n"
      "lan-allowed-ips: []\n"
      "rules:\n  - MATCH,DIRECT\n"
      "rule: [ignored]\n"
      "global-client-fingerprint: chrome\n"
      "unknown-key: 1\n"
      "ntp: {enable: true}\n"
      "skip-auth-prefixes: [127.0.0.1/32]\n"
      "proxies:\n  - {name: a, type: ss}\n");
  ASSERT_TRUE(read.ok()) << read.error().text();
  EXPECT_EQ(read->MixedPort, 7890);
  // The text says GLOBAL: modes are read without regard to case and written back in lower case.
  EXPECT_EQ(read->Mode.String(), "global");
  // An explicit empty list replaces the two default prefixes; it does not count as a key left out.
  EXPECT_TRUE(read->LanAllowedIPs.empty());
  // YAML knows the list as rules. The key rule is the JSON name, and here it is ignored like an
  // unknown key.
  EXPECT_EQ(read->Rule, (Texts{"MATCH,DIRECT"}));
  EXPECT_EQ(read->GlobalClientFingerprint, "chrome");
  EXPECT_TRUE(read->NTP.Enable);
  // Setting enable inside ntp leaves the section's other members at their defaults: a section is
  // read over the existing record, not built anew.
  EXPECT_EQ(read->NTP.Port, 123);
  // Stops the test before the next line would dereference an empty optional.
  ASSERT_TRUE(read->SkipAuthPrefixes.has_value());
  EXPECT_EQ((*read->SkipAuthPrefixes)[0].String(), "127.0.0.1/32");
  // This text has a single exact proxies key and plain entries, so the list arrives by the move in
  // TakeProxies and not through the decoder.
  ASSERT_EQ(read->Proxy.size(), 1u);
  EXPECT_EQ(read->Proxy[0].at("type"), common::structure::Value::String("ss"));
}

TEST(RawConfigTest, RefusesWhatDoesNotRead) {
  struct Case {
    std::string text;
    std::string error_start;
  };
  const Case cases[] = {
      {"mode: sideways\n", "invalid mode"},
      {"log-level: loud\n", "invalid log-level"},
      {"find-process-mode: never\n", "invalid find process mode"},
      {"port: seven\n", "'port' expected type 'int64', got unconvertible type 'string'"},
      {"tun: {mtu: -1}\n", "'tun.mtu' value -1 does not fit type 'uint32'"},
      {"dns: {ipv6-timeout: 4294967296}\n",
       "'dns.ipv6-timeout' value 4294967296 does not fit type 'uint32'"},
      {"lan-allowed-ips: [10.0.0.1]\n", "cannot parse 'lan-allowed-ips[0]' as netip.Prefix"},
      {"-----BEGIN AGE ENCRYPTED FILE-----\nabc\n-----END AGE ENCRYPTED FILE-----\n",
       "decrypt config error: no identities specified"},
      {" -----BEGIN AGE ENCRYPTED FILE-----\n", "'' expected a map, got 'string'"},
      {"port: [\n", "yaml-cpp: error"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    Result<RawConfig> read = UnmarshalRawConfig(c.text);
    // The next line reads error(), so a text that was wrongly accepted has to stop the test here.
    ASSERT_FALSE(read.ok());
    // Compares the start only, so the rest of a message, such as details from the YAML library, is
    // free to differ. A mismatch prints the full text.
    EXPECT_TRUE(read.error().text().starts_with(c.error_start)) << read.error().text();
  }
}

TEST(RawConfigTest, ReadsJsonWithItsRuleKey) {
  RawConfig c = DefaultRawConfig();
  // An Error tests true when it holds a failure, so ASSERT_FALSE means the read succeeded. The
  // null for dns has to be accepted as well.
  ASSERT_FALSE(UnmarshalRawConfigJSON(
      R"({"rule":["MATCH,DIRECT"],"rules":["ignored"],"mixed-port":7890,"log-level":"debug",
          "tun":{"enable":true},"dns":null})",
      c));
  // The mirror image of the YAML test: here rule is read and rules is ignored.
  EXPECT_EQ(c.Rule, (Texts{"MATCH,DIRECT"}));
  EXPECT_EQ(c.MixedPort, 7890);
  EXPECT_EQ(c.LogLevel.String(), "debug");
  // Not named in the JSON, so the value from the record passed in stays.
  EXPECT_EQ(c.BindAddress, "*");
  // The quotes are empty because the refused value is the document itself, which has no path. An
  // array is called a slice in these messages.
  EXPECT_EQ(UnmarshalRawConfigJSON("[]", c).text(), "'' expected a map, got 'slice'");
}

using Json = nlohmann::ordered_json;

TEST(RawConfigJsonTest, WritesEveryKeyInOrderWithTheDefaultsOfWhatTheFileLeavesOut) {
  // One top-level key and one nested key are set, so the output shows replaced values beside
  // untouched defaults, even within the tun section.
  Result<RawConfig> read = UnmarshalRawConfig("mixed-port: 7890\ntun: {mtu: 9000}\n");
  ASSERT_TRUE(read.ok()) << read.error().text();
  const Json json = MarshalRawConfigJSON(*read);

  // items() walks an ordered_json in insertion order, so this list records the order in which the
  // fields were written.
  std::vector<std::string> keys;
  for (const auto& [key, value] : json.items())
    keys.push_back(key);
  // Follows the order of RawConfig::StructureFields, with the rule list under its JSON name. A key
  // added to that table has to be added at the same place here.
  const std::vector<std::string> expected_keys = {"port",
                                                  "socks-port",
                                                  "redir-port",
                                                  "tproxy-port",
                                                  "mixed-port",
                                                  "ss-config",
                                                  "vmess-config",
                                                  "inbound-tfo",
                                                  "inbound-mptcp",
                                                  "authentication",
                                                  "skip-auth-prefixes",
                                                  "lan-allowed-ips",
                                                  "lan-disallowed-ips",
                                                  "allow-lan",
                                                  "bind-address",
                                                  "mode",
                                                  "unified-delay",
                                                  "log-level",
                                                  "ipv6",
                                                  "external-controller",
                                                  "external-controller-routing-mark",
                                                  "external-controller-pipe",
                                                  "external-controller-unix",
                                                  "external-controller-tls",
                                                  "external-controller-cors",
                                                  "external-ui",
                                                  "external-ui-url",
                                                  "external-ui-name",
                                                  "external-doh-server",
                                                  "secret",
                                                  "interface-name",
                                                  "routing-mark",
                                                  "tunnels",
                                                  "geo-auto-update",
                                                  "geo-update-interval",
                                                  "geodata-mode",
                                                  "geodata-loader",
                                                  "geosite-matcher",
                                                  "tcp-concurrent",
                                                  "find-process-mode",
                                                  "global-client-fingerprint",
                                                  "global-ua",
                                                  "etag-support",
                                                  "keep-alive-idle",
                                                  "keep-alive-interval",
                                                  "disable-keep-alive",
                                                  "proxy-providers",
                                                  "rule-providers",
                                                  "proxies",
                                                  "proxy-groups",
                                                  "rule",
                                                  "sub-rules",
                                                  "listeners",
                                                  "hosts",
                                                  "dns",
                                                  "ntp",
                                                  "tun",
                                                  "tuic-server",
                                                  "iptables",
                                                  "experimental",
                                                  "profile",
                                                  "geox-url",
                                                  "sniffer",
                                                  "tls",
                                                  "drayl-for-android"};
  EXPECT_EQ(keys, expected_keys);

  // The two keys the file sets, and defaults from every kind of section: null for what is never
  // set, [] and {} for what is set empty, enumerations and prefixes as text.
  const std::vector<std::pair<std::string, Json>> values = {
      {"/mixed-port", 7890},
      {"/tun/mtu", 9000},
      {"/port", 0},
      {"/authentication", Json::array()},
      {"/skip-auth-prefixes", nullptr},
      {"/lan-allowed-ips", Json{"0.0.0.0/0", "::/0"}},
      {"/bind-address", "*"},
      {"/mode", "rule"},
      {"/log-level", "info"},
      {"/find-process-mode", "strict"},
      {"/ipv6", true},
      {"/external-controller-cors",
       Json{{"allow-origins", {"*"}}, {"allow-private-network", true}}},
      {"/global-ua", "drayl.oskel/1.10.0"},
      {"/proxy-providers", nullptr},
      {"/proxies", Json::array()},
      {"/rule", Json::array()},
      {"/sub-rules", nullptr},
      {"/hosts", Json::object()},
      {"/dns/enhanced-mode", "redir-host"},
      {"/dns/ipv6-timeout", 100},
      {"/dns/fake-ip-range", "198.18.0.1/16"},
      {"/dns/fake-ip-filter-mode", "blacklist"},
      {"/dns/nameserver-policy", nullptr},
      {"/dns/fallback", Json::array()},
      {"/dns/fallback-filter/geoip-code", "CN"},
      {"/ntp/port", 123},
      {"/tun/stack", "gVisor"},
      {"/tun/dns-hijack", Json{"0.0.0.0:53"}},
      {"/tun/inet6-address", Json{"fdfe:dcba:9876::1/126"}},
      {"/tun/file-descriptor", 0},
      {"/tun/recvmsgx", true},
      {"/tuic-server/max-idle-time", 15000},
      {"/tuic-server/alpn", Json{"h3"}},
      {"/tuic-server/token", nullptr},
      {"/iptables/bypass", Json::array()},
      {"/experimental/quic-go-disable-ecn", true},
      {"/experimental/fingerprints", nullptr},
      {"/profile/store-selected", true},
      {"/sniffer/sniffing", nullptr},
      {"/sniffer/force-domain", Json::array()},
      {"/sniffer/skip-src-address", nullptr},
      {"/sniffer/sniff", Json::object()},
      {"/tls/custom-certifactes", nullptr},
      {"/drayl-for-android/append-system-dns", false},
  };
  for (const auto& [pointer, value] : values) {
    SCOPED_TRACE(pointer);
    // A JSON pointer such as /tun/mtu steps into nested objects, so one flat table can serve
    // values at different depths.
    const Json::json_pointer at(pointer);
    // contains is true for a key whose value is null, so this line tells a null from a missing
    // key. It also guards the next line, where at() would throw on a missing key.
    ASSERT_TRUE(json.contains(at));
    EXPECT_EQ(json.at(at), value);
  }

  // Keys marked so are left out when empty or zero.
  for (const char* pointer :
       {"/tun/gso", "/tun/route-address", "/tun/udp-timeout", "/tun/sendmsgx", "/tuic-server/users",
        "/tuic-server/congestion-controller", "/tuic-server/cwnd"}) {
    // Absence is required here, not null. These keys are empty or zero by default, whereas
    // /tuic-server/max-idle-time, marked the same way, is expected above because its default is
    // 15000.
    EXPECT_FALSE(json.contains(Json::json_pointer(pointer))) << pointer;
  }
}

TEST(RawConfigJsonTest, WhatIsWrittenReadsBackAsTheSameRecord) {
  // Many values differ from the defaults on purpose: a member lost on the way would otherwise hide
  // behind an equal default. The mode words come in mixed case, the prefixes in both address
  // families, and the proxy holds an integer, a fraction, a boolean and a nested map, whose kinds
  // have to survive JSON.
  Result<RawConfig> read = UnmarshalRawConfig(R"(
port: 7890
mode: Direct
log-level: WARNING
find-process-mode: always
ipv6: false
authentication: ["u:p:w"]
skip-auth-prefixes: [127.0.0.1/8, "::1/128"]
lan-allowed-ips: []
routing-mark: -5
tunnels:
  - tcp,127.0.0.1:6553,8.8.8.8:53,p
  - {network: [tcp, udp], address: 127.0.0.1:7777, target: example.com:80}
proxies:
  - {name: p, type: ss, port: 443, cipher: aes-128-gcm, ratio: 1.5, udp: true, plugin-opts: {mode: tls}}
proxy-groups:
  - {name: g, type: select, proxies: [p, DIRECT]}
rule-providers:
  ads: {type: http, behavior: domain, interval: 86400}
rules: ["DOMAIN,example.com,g", "MATCH,DIRECT"]
sub-rules:
  s1: ["MATCH,DIRECT"]
hosts:
  a.example: 1.2.3.4
  b.example: [5.6.7.8, "::1"]
dns:
  enable: true
  ipv6-timeout: 250
  enhanced-mode: FAKE-IP
  fake-ip-filter-mode: whitelist
  nameserver-policy:
    "+.b.example": [1.1.1.1]
    "+.a.example": tls://9.9.9.9
tun:
  enable: true
  stack: system
  mtu: 9000
  include-uid: [1000]
  exclude-src-port: [22]
  route-address: [10.0.0.0/8]
  inet6-address: ["fd00::1/64"]
tuic-server:
  users: {u1: pw}
  alpn: [h3, h3-29]
  cwnd: 32
sniffer:
  enable: true
  sniffing: [tls]
  skip-dst-address: [192.168.0.0/16]
  sniff:
    HTTP: {ports: [80, 8080-8090], override-destination: false}  # numbers read as text
    TLS: {ports: [443]}
experimental: {fingerprints: [abc]}
tls: {custom-certifactes: [/c.pem]}
)");
  ASSERT_TRUE(read.ok()) << read.error().text();
  // Goes through text and not just the document object, so escaping and number formatting are
  // tested too.
  const std::string json = MarshalRawConfigJSON(*read).dump();
  // A key left out of the JSON takes its value from this record, so it has to start from the same
  // defaults as the YAML reader did.
  RawConfig back = DefaultRawConfig();
  ASSERT_FALSE(UnmarshalRawConfigJSON(json, back)) << json;
  // The defaulted operator== compares member by member, nested records included, so a member added
  // later is covered without a change here.
  EXPECT_TRUE(back == *read) << json;
  // Writing the second record must give the same bytes, which also ties down the text itself and
  // not only the values in the record.
  EXPECT_EQ(MarshalRawConfigJSON(back).dump(), json);
}

// The proxies of a configuration move into the record where the decoder could only have copied
// them, and every other shape is left to the decoder; either way the record (or the error) is
// the decoder's. A second spelling of the key, which the exact one wins over in the decoder,
// sends the same text down the decoder's own road for comparison.
TEST(RawConfigTest, ProxiesReadTheSameWhetherMovedOrDecoded) {
  // The first two texts are fit to be moved. TakeProxies turns the other four down, so both reads
  // of them end in the decoder, and a shape it failed to turn down would show as a difference.
  // Each text ends in a newline so that another key can be appended.
  const std::vector<std::string> texts = {
      "proxies:\n  - {name: a, type: ss, port: 1, udp: true, plugin-opts: {mode: tls}}\n"
      "  - name: b\n    port: \"2\"\n    alpn: [h2, http/1.1]\n",
      "proxies: []\n",
      "proxies:\n  - {name: a, port: ~}\n",  // a null value
      "proxies:\n  - ~\n  - {name: b}\n",    // a null entry
      "proxies: {name: a}\n",                // not a list
      "proxies:\n  - [a]\n",                 // an entry that is not a map
  };
  for (const std::string& text : texts) {
    Result<RawConfig> moved = UnmarshalRawConfig(text);
    // Proxies equals proxies when case is ignored, so TakeProxies meets two candidates and returns
    // nothing. The appended value is a text and not a list of proxies, so equal results also show
    // that the decoder went by the exact spelling.
    Result<RawConfig> decoded = UnmarshalRawConfig(text + "Proxies: elsewhere\n");
    // Has to be an ASSERT, because the code below looks at moved.ok() alone and then reads the
    // error or the record from both.
    ASSERT_EQ(moved.ok(), decoded.ok()) << text;
    if (!moved.ok()) {
      EXPECT_EQ(moved.error().text(), decoded.error().text()) << text;
      continue;
    }
    EXPECT_EQ(moved->Proxy, decoded->Proxy) << text;
  }
  // Two reads that lost the same data would still compare equal above, so the first text is also
  // held against known content: two proxies, the second with a quoted port that stays the text 2
  // and does not become a number.
  Result<RawConfig> two = UnmarshalRawConfig(texts[0]);
  ASSERT_TRUE(two.ok()) << two.error().text();
  ASSERT_EQ(two->Proxy.size(), 2u);
  EXPECT_EQ(two->Proxy[1].at("port"), common::structure::Value::String("2"));
}

}  // namespace
}  // namespace tarsel::config
