#include "config/raw_config.h"

#include <string>

#include <gtest/gtest.h>

namespace tarsel::config {
namespace {

TEST(RawConfigTest, EmptyTextGivesEveryDefault) {
  Result<RawConfig> read = UnmarshalRawConfig("");
  ASSERT_TRUE(read.ok()) << read.error().text();
  const RawConfig& c = *read;
  EXPECT_EQ(c.Port, 0);
  EXPECT_EQ(c.MixedPort, 0);
  EXPECT_TRUE(c.Authentication.empty());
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
  EXPECT_TRUE(c.ExternalUIURL.ends_with("/archive/refs/heads/gh-pages.zip"));
  EXPECT_EQ(c.GeoUpdateInterval, 24);
  EXPECT_FALSE(c.GeodataMode);
  EXPECT_EQ(c.GeodataLoader, "memconservative");
  EXPECT_EQ(c.FindProcessMode.String(), "strict");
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

  SetGeodataMode(true);
  EXPECT_TRUE(DefaultRawConfig().GeodataMode);
  SetGeodataMode(false);
}

TEST(RawConfigTest, ReadsYamlOverTheDefaults) {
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
  EXPECT_EQ(read->Mode.String(), "global");
  EXPECT_TRUE(read->LanAllowedIPs.empty());
  EXPECT_EQ(read->Rule, (Texts{"MATCH,DIRECT"}));
  EXPECT_EQ(read->GlobalClientFingerprint, "chrome");
  EXPECT_TRUE(read->NTP.Enable);
  EXPECT_EQ(read->NTP.Port, 123);
  ASSERT_TRUE(read->SkipAuthPrefixes.has_value());
  EXPECT_EQ((*read->SkipAuthPrefixes)[0].String(), "127.0.0.1/32");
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
      {"lan-allowed-ips: [10.0.0.1]\n", "cannot parse 'lan-allowed-ips[0]' as netip.Prefix"},
      {"-----BEGIN AGE ENCRYPTED FILE-----\nabc\n-----END AGE ENCRYPTED FILE-----\n",
       "decrypt config error: "},
      {" -----BEGIN AGE ENCRYPTED FILE-----\n", "'' expected a map, got 'string'"},
      {"port: [\n", "yaml-cpp: error"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    Result<RawConfig> read = UnmarshalRawConfig(c.text);
    ASSERT_FALSE(read.ok());
    EXPECT_TRUE(read.error().text().starts_with(c.error_start)) << read.error().text();
  }
}

TEST(RawConfigTest, ReadsJsonWithItsRuleKey) {
  RawConfig c = DefaultRawConfig();
  ASSERT_FALSE(UnmarshalRawConfigJSON(
      R"({"rule":["MATCH,DIRECT"],"rules":["ignored"],"mixed-port":7890,"log-level":"debug",
          "tun":{"enable":true},"dns":null})",
      c));
  EXPECT_EQ(c.Rule, (Texts{"MATCH,DIRECT"}));
  EXPECT_EQ(c.MixedPort, 7890);
  EXPECT_EQ(c.LogLevel.String(), "debug");
  EXPECT_EQ(c.BindAddress, "*");
  EXPECT_EQ(UnmarshalRawConfigJSON("[]", c).text(), "'' expected a map, got 'slice'");
}

}  // namespace
}  // namespace tarsel::config
