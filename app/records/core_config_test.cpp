#include "app/records/core_config.h"

#include <gtest/gtest.h>

namespace nerovik::records {
namespace {

DraylConfig ReadDraylConfig(const std::string& text) {
  return ReadRecord<DraylConfig>(Json::parse(text));
}

TEST(CoreConfigTest, EmptyObjectReadsAsDefault) {
  DraylConfig config = ReadDraylConfig("{}");
  EXPECT_TRUE(config == DraylConfig{});
  EXPECT_EQ(config.mixedPort, 7890);
  EXPECT_EQ(config.mode, Mode::rule);
  EXPECT_EQ(config.logLevel, LogLevel::error);
  EXPECT_EQ(config.findProcessMode, FindProcessMode::off);
  EXPECT_EQ(config.keepAliveInterval, 30);
  EXPECT_EQ(config.geodataLoader, GeodataLoader::memconservative);
  EXPECT_EQ(config.externalController, ExternalControllerStatus::close);
  EXPECT_EQ(config.tun.device, "Nerovik");
  EXPECT_EQ(config.tun.dnsHijack, std::vector<std::string>{"any:53"});
}

TEST(CoreConfigTest, EnumerationTextsAndLeniency) {
  struct Case {
    const char* stored;
    bool readable;
  };
  const Case cases[] = {
      {R"({"find-process-mode": "strict"})", true},
      {R"({"find-process-mode": 1})", false},
      {R"({"mode": "script"})", false},
      {R"({"external-controller": ""})", true},
      {R"({"external-controller": "127.0.0.1:9090"})", true},
      {R"({"external-controller": "0.0.0.0:9090"})", false},
      {R"({"tun": {"stack": "other"}})", true},
      {R"({"tun": true})", false},
      {R"({"dns": {"nameserver": ["a", 1]}})", true},
      {R"({"dns": []})", false},
      {R"({"geox-url": "x"})", false},
      {R"({"proxy-groups": [{"name": "G", "type": "Selector"}]})", false},
      {R"({"proxy-groups": [{"type": "select"}]})", false},
      {R"({"log-level": "app"})", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(TryRead<DraylConfig>(Json::parse(c.stored)).has_value(), c.readable) << c.stored;
  }
  EXPECT_EQ(ReadDraylConfig(R"({"find-process-mode": "strict"})").findProcessMode,
            FindProcessMode::always);
  EXPECT_EQ(ReadDraylConfig(R"({"external-controller": "127.0.0.1:9090"})").externalController,
            ExternalControllerStatus::open);
}

TEST(CoreConfigTest, UnreadableNestedMembersFallBackToTheirDefaults) {
  DraylConfig config = ReadDraylConfig(
      R"({"mixed-port": 7891, "tun": {"enable": true, "stack": "other"},
          "dns": {"listen": "127.0.0.1:53", "nameserver": ["a", 1]}, "geox-url": {"asn": "x"}})");
  EXPECT_EQ(config.mixedPort, 7891);
  EXPECT_TRUE(config.tun == Tun{});  // the whole default, not just a default stack
  EXPECT_TRUE(config.dns == Dns{});
  EXPECT_EQ(config.geoXUrl.asn, "x");
  EXPECT_EQ(config.geoXUrl.mmdb, GeoXUrl{}.mmdb);

  EXPECT_TRUE(FromJsonOrDefault<Tun>(nullptr) == Tun{});
  EXPECT_TRUE(FromJsonOrDefault<Dns>(Json::parse(R"({"fallback-filter": {"geoip": 1}})")) == Dns{});
  EXPECT_THROW(FromJsonOrDefault<GeoXUrl>(Json("x")), JsonReadError);
}

TEST(CoreConfigTest, ProxyGroupUsesConfigurationTypeTexts) {
  auto group = ReadRecord<ProxyGroup>(
      Json::parse(R"({"name": "G", "type": "select", "exclude-filter": "HK"})"));
  Json written = WriteRecord(group);
  EXPECT_EQ(written["type"], "select");
  EXPECT_EQ(written["exclude-filter"], "HK");
  EXPECT_TRUE(written["proxies"].is_null());
  EXPECT_TRUE(written["expected-status"].is_null());
  EXPECT_EQ(written.size(), 15u);

  const std::pair<const char*, GroupType> texts[] = {{"select", GroupType::Selector},
                                                     {"url-test", GroupType::URLTest},
                                                     {"fallback", GroupType::Fallback},
                                                     {"load-balance", GroupType::LoadBalance},
                                                     {"relay", GroupType::Relay}};
  for (const auto& [text, type] : texts) {
    Json stored = {{"name", "G"}, {"type", text}, {"expected-status", "200/302"}};
    auto read = ReadRecord<ProxyGroup>(stored);
    EXPECT_EQ(read.type.value, type);
    EXPECT_EQ(WriteRecord(read)["type"], text);
    EXPECT_EQ(WriteRecord(read)["expected-status"], "200/302");
  }
}

TEST(CoreConfigTest, TunForRouteModeTurnsAutoRouteOnWithoutAddresses) {
  Tun tun;
  tun.routeAddress = {"10.0.0.0/8"};
  tun.stack = TunStack::gvisor;
  for (RouteMode mode : {RouteMode::bypassPrivate, RouteMode::config}) {
    Tun sent = tun.ForRouteMode(mode);
    EXPECT_TRUE(sent.autoRoute);
    EXPECT_TRUE(sent.routeAddress.empty());
    EXPECT_EQ(sent.stack, TunStack::gvisor);
  }
}

TEST(CoreConfigTest, BridgePayloadsUseHyphenatedKeysInOrder) {
  DraylConfig config;
  config.externalController = ExternalControllerStatus::open;
  EXPECT_EQ(
      WriteRecord(UpdateParams::From(config, RouteMode::config)).dump(),
      R"({"tun":{"enable":false,"device":"Nerovik","auto-route":true,"stack":"mixed",)"
      R"("dns-hijack":["any:53"],"route-address":[]},"mixed-port":7890,"allow-lan":false,)"
      R"("find-process-mode":"off","mode":"rule","log-level":"error","ipv6":false,)"
      R"("tcp-concurrent":true,"external-controller":"127.0.0.1:9090","unified-delay":true})");
  EXPECT_EQ(WriteRecord(InitParams{"/home/u/.nv", 10}).dump(),
            R"({"home-dir":"/home/u/.nv","version":10})");
  EXPECT_EQ(WriteRecord(ChangeProxyParams{"G", "HK"}).dump(),
            R"({"group-name":"G","proxy-name":"HK"})");
  CoreState state;
  Json written = WriteRecord(state);
  EXPECT_EQ(written["current-profile-name"], "");
  EXPECT_EQ(written["vpn-props"]["accessControl"]["mode"], "rejectSelected");
  EXPECT_EQ(DelayTestRequest("HK", "https://t/generate_204").dump(),
            R"({"proxy-name":"HK","timeout":5000,"test-url":"https://t/generate_204"})");
}

TEST(CoreConfigTest, Sha256HexOfUtf8Text) {
  EXPECT_EQ(Sha256Hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(Sha256Hex("").size(), 64u);
}

}  // namespace
}  // namespace nerovik::records
