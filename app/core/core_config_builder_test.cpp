/*
 * Checks buildCoreConfig from the outside: each test feeds it a small subscription written as
 * JSON, sets the user settings that matter, and looks at single keys of the result. The helpers
 * profile, inputs and build supply a plain profile with an ordinary url, so a test states just
 * what differs from that. Most rules are checked with tables of cases whose name or input is
 * printed on failure. The last test differs, as it looks at the log redactor's state that a build
 * leaves behind, not at the returned map.
 */
#include "app/core/core_config_builder.h"

#include <gtest/gtest.h>

#include <QString>
#include <string>
#include <vector>

#include "app/shell/redactor.h"

namespace nerovik::core {
namespace {

using records::Json;

// Expected paths below are spelled out from this directory, so changing it means changing them as
// well.
const QString kProvidersDir = QStringLiteral("/home/u/.nv/profiles/providers/p1");

// The default url is not the official one, so DNS takes the ordinary route unless a test passes
// another.
records::Profile profile(std::string url = "https://sub.example/a") {
  records::Profile p;
  p.id = "p1";
  p.url = std::move(url);
  return p;
}

// Everything but the profile and the directory keeps its default, which means no DNS override, no
// user script and an empty controller secret.
CoreConfigInputs inputs(records::Profile p = profile()) {
  CoreConfigInputs in;
  in.profile = std::move(p);
  in.providersDir = kProvidersDir;
  return in;
}

// The default inputs are made anew for each call, so settings changed by one test do not leak into
// another.
Json build(const char* yamlAsJson, const CoreConfigInputs& in = inputs()) {
  return buildCoreConfig(Json::parse(yamlAsJson), in);
}

TEST(CoreConfigBuilder, NoCurrentProfileGivesAnEmptyConfiguration) {
  CoreConfigInputs in;
  // The "mixed-port" in the input shows that the subscription is discarded as a whole, not merged
  // with defaults.
  EXPECT_EQ(buildCoreConfig(Json::parse(R"({"mixed-port": 1})"), in), Json::object());
}

// The subscription sets the same keys to other values, so a setting that was not written over it
// would show up as the old value.
TEST(CoreConfigBuilder, SettingsOverwriteTheSubscription) {
  CoreConfigInputs in = inputs();
  in.settings.mixedPort = 7999;
  in.settings.mode = records::Mode::global;
  in.settings.logLevel = records::LogLevel::warning;
  in.settings.unifiedDelay = false;
  in.settings.externalController = records::ExternalControllerStatus::open;
  in.settings.globalUa = "ua/1";
  const Json built = build(R"({"mixed-port": 1, "mode": "direct", "unified-delay": false,
      "external-ui": "ui", "interface-name": "eth0", "external-controller": "0.0.0.0:1",
      "proxies": [{"name": "a", "type": "socks5", "server": "s.example", "port": 1}]})",
                           in);
  EXPECT_EQ(built["mixed-port"], 7999);
  EXPECT_EQ(built["mode"], "global");
  EXPECT_EQ(built["log-level"], "warning");
  EXPECT_EQ(built["unified-delay"], true);  // whatever the settings hold
  EXPECT_EQ(built["external-controller"], "127.0.0.1:9090");
  EXPECT_EQ(built["external-ui"], "");
  EXPECT_EQ(built["interface-name"], "");
  EXPECT_EQ(built["global-ua"], "ua/1");
  EXPECT_EQ(built["geodata-loader"], "memconservative");
  EXPECT_EQ(built["geox-url"].size(), 4u);
  // Compares the whole section: the subscription has none, so it is created with this single key.
  EXPECT_EQ(built["profile"], (Json{{"store-selected", false}}));
  EXPECT_EQ(built["proxies"].size(), 1u);  // keys the settings do not name stay
}

// The controller's secret is the app's, whatever the subscription says; none stays none.
TEST(CoreConfigBuilder, TheControllerSecretIsTheAppsOwn) {
  // The last case matters most: an empty secret must still overwrite the subscription's, which
  // would fail if the builder wrote the key just when it had a value.
  struct Case {
    const char* subscription;
    std::string secret;
  };
  const std::vector<Case> cases = {
      {R"({})", "3f9c0a"},
      {R"({"secret": "from-the-subscription"})", "3f9c0a"},
      {R"({"secret": "from-the-subscription"})", ""},
  };
  for (const Case& c : cases) {
    CoreConfigInputs in = inputs();
    in.settings.externalController = records::ExternalControllerStatus::open;
    in.controllerSecret = c.secret;
    const Json built = build(c.subscription, in);
    EXPECT_EQ(built["secret"], c.secret) << c.subscription;
    EXPECT_EQ(built["external-controller"], "127.0.0.1:9090");
  }
}

TEST(CoreConfigBuilder, DropsWhatWouldOpenListenersOrControllers) {
  // Dropping goes by the key's name alone, so the same value can serve for dropped and kept keys.
  const Json inbound = Json::array({Json{{"name", "in"}, {"type", "socks"}, {"port", 1080}}});
  struct Case {
    const char* key;
    Json value;  // as a subscription would write it
    bool kept;
  };
  const std::vector<Case> cases = {
      {"listeners", inbound, false},
      {"tunnels", Json::array({"tcp/udp,0.0.0.0:53,1.1.1.1:53,DIRECT"}), false},
      {"external-controller-tls", "0.0.0.0:9443", false},
      {"external-controller-unix", "/tmp/nv.sock", false},
      {"external-controller-pipe", "\\\\.\\pipe\\nv", false},
      {"external-controller-cors", Json{{"allow-origins", {"*"}}}, false},
      {"external-doh-server", "/dns-query", false},
      // The engine's single servers listen wherever their text says, all interfaces included.
      {"ss-config", "ss://aes-128-gcm:pw@:8388", false},
      {"vmess-config", "vmess://b831381d-6324-4d53-ad4f-8cda48b30811@:10086", false},
      {"tuic-server", Json{{"enable", true}, {"listen", "0.0.0.0:10443"}}, false},
      {"external-controllers", inbound, true},  // not a key of the engine, nothing to guard
      {"proxies", inbound, true},
      {"proxy-groups", inbound, true},
  };
  for (const auto& c : cases) {
    // Each key is tried in a map of its own, so a failure points to one name. The kept rows guard
    // against a match that is too wide: "external-controllers" lacks the dash that the prefix asks
    // for.
    Json profileConfig = Json::object();
    profileConfig[c.key] = c.value;
    const Json built = buildCoreConfig(profileConfig, inputs());
    EXPECT_EQ(built.contains(c.key), c.kept) << c.key;
  }
  // The controller itself is always the settings' one.
  EXPECT_EQ(build(R"({"external-controller": "0.0.0.0:9090"})")["external-controller"], "");
}

// Both route modes are expected to give the same section here. The settings ask for a route
// address and no auto-route, yet the result has an empty list and true, so these two come from
// ForRouteMode and not straight from the settings.
TEST(CoreConfigBuilder, TunComesFromTheSettingsAndKeepsExtraKeys) {
  CoreConfigInputs in = inputs();
  in.settings.tun.enable = true;
  in.settings.tun.stack = records::TunStack::gvisor;
  in.settings.tun.routeAddress = {"10.0.0.0/8"};
  in.settings.tun.autoRoute = false;
  for (auto mode : {records::RouteMode::config, records::RouteMode::bypassPrivate}) {
    in.routeMode = mode;
    const Json tun = build(R"({"tun": {"enable": false, "mtu": 1400, "device": "x",
                                       "strict-route": true}})",
                           in)["tun"];
    // "mtu" and "strict-route" are not among the six keys that writeTun copies, so the
    // subscription's values stay, while its "enable" and "device" give way to the settings.
    EXPECT_EQ(tun["mtu"], 1400);
    EXPECT_EQ(tun["strict-route"], true);
    EXPECT_EQ(tun["enable"], true);
    EXPECT_EQ(tun["device"], "Nerovik");
    EXPECT_EQ(tun["stack"], "gvisor");
    EXPECT_EQ(tun["dns-hijack"], Json::array({"any:53"}));
    EXPECT_EQ(tun["auto-route"], true);
    EXPECT_EQ(tun["route-address"], Json::array());
  }
  // Without a section in the subscription one is created and filled from the default settings.
  EXPECT_EQ(build("{}")["tun"]["enable"], false);
  // A text is neither null nor a map, so sectionMap throws.
  EXPECT_THROW(build(R"({"tun": "on"})"), CoreConfigError);
}

TEST(CoreConfigBuilder, HostsSplitIntoListsOnlyForTwoOrMoreAddresses) {
  struct Case {
    const char* value;
    Json expected;
  };
  // The second row mixes separators: ";;" is one run and leaves no empty piece, and the blank
  // splits as well, which gives three addresses. A single address must stay a text and not turn
  // into a list of one.
  const std::vector<Case> cases = {
      {"1.1.1.1, 2.2.2.2", Json::array({"1.1.1.1", "2.2.2.2"})},
      {"1.1.1.1;;2.2.2.2 3.3.3.3", Json::array({"1.1.1.1", "2.2.2.2", "3.3.3.3"})},
      {"1.1.1.1", "1.1.1.1"},
      {"1.1.1.1,", "1.1.1.1,"},  // one piece: the text as written, comma included
      {"", ""},
  };
  for (const auto& c : cases) {
    CoreConfigInputs in = inputs();
    in.settings.hosts = records::TextMap{{"mine.example", c.value}};
    const Json hosts = build(R"({"hosts": {"theirs.example": "9.9.9.9"}})", in)["hosts"];
    EXPECT_EQ(hosts["mine.example"], c.expected) << c.value;
    // The user's hosts are added to the subscription's map, not put in its place; just an equal
    // name would be overwritten.
    EXPECT_EQ(hosts["theirs.example"], "9.9.9.9");
  }
  // With no hosts on either side the section still exists, as an empty map.
  EXPECT_EQ(build("{}")["hosts"], Json::object());
}

// One list holds a number and a range text, which covers both ways of making a text: 80 becomes
// "80", while "8080-8880" is taken over without added quotes.
TEST(CoreConfigBuilder, SniffingPortsBecomeTexts) {
  const Json sniff = build(R"({"sniffer": {"enable": true, "sniff": {
      "HTTP": {"ports": [80, "8080-8880"], "override-destination": true},
      "TLS": {"ports": 443},
      "QUIC": "odd"}}})")["sniffer"]["sniff"];
  EXPECT_EQ(sniff["HTTP"]["ports"], Json::array({"80", "8080-8880"}));
  EXPECT_EQ(sniff["HTTP"]["override-destination"], true);
  EXPECT_EQ(sniff["TLS"]["ports"], 443);  // not a list: left as it is
  // A protocol that is not a map is skipped, so an odd entry neither fails the build nor changes.
  EXPECT_EQ(sniff["QUIC"], "odd");
}

TEST(CoreConfigBuilder, ProvidersLiveInTheProfilesProvidersDirectory) {
  // For "http" the url decides and the given path is ignored; for "file" the path itself is
  // judged. "escape" cleans to a path under p2, and "sibling-prefix" begins with the same letters
  // as the directory but has no slash after p1, so both are dropped. "no-path" has nothing to
  // judge and goes too.
  const Json built = build(R"({
    "proxy-providers": {
      "remote": {"type": "http", "url": "https://p.example/list", "path": "/etc/passwd"},
      "no-url": {"type": "http", "path": "./keep"},
      "inline": {"type": "inline", "payload": []},
      "local": {"type": "file", "path": "mine.yaml"},
      "local-absolute": {"type": "file",
                         "path": "/home/u/.nv/profiles/providers/p1/proxies/x.yaml"},
      "escape": {"type": "file", "path": "../p2/proxies/x.yaml"},
      "absolute-elsewhere": {"type": "file", "path": "/home/u/.ssh/id_rsa"},
      "sibling-prefix": {"type": "file", "path": "/home/u/.nv/profiles/providers/p1x/a"},
      "no-path": {"type": "file"}
    },
    "rule-providers": {
      "r": {"type": "http", "url": "https://p.example/rules", "behavior": "domain"},
      "bad": {"type": "file", "path": "/tmp/rules.yaml"}
    }})");
  const Json& proxies = built["proxy-providers"];
  // MD5 of the URL's bytes, under the kind.
  EXPECT_EQ(proxies["remote"]["path"],
            "/home/u/.nv/profiles/providers/p1/proxies/56da7bf9b127c896e2128023d70eeeea");
  EXPECT_EQ(providerFilePath("/d", "rules", "abc").toStdString(),
            "/d/rules/900150983cd24fb0d6963f7d28e17f72");
  EXPECT_EQ(proxies["no-url"]["path"], "./keep");
  // A type that is neither "http" nor "file" is left alone.
  EXPECT_TRUE(proxies.contains("inline"));
  // The relative path was joined to the providers directory, so the core gets an absolute one.
  EXPECT_EQ(proxies["local"]["path"], "/home/u/.nv/profiles/providers/p1/mine.yaml");
  // A path that is already inside comes out the same.
  EXPECT_EQ(proxies["local-absolute"]["path"], "/home/u/.nv/profiles/providers/p1/proxies/x.yaml");
  for (const char* dropped : {"escape", "absolute-elsewhere", "sibling-prefix", "no-path"})
    EXPECT_FALSE(proxies.contains(dropped)) << dropped;
  // The same directory with another kind: rule providers go to "rules", so they cannot collide
  // with proxy providers of the same url.
  EXPECT_EQ(built["rule-providers"]["r"]["path"],
            providerFilePath(kProvidersDir, "rules", "https://p.example/rules").toStdString());
  EXPECT_FALSE(built["rule-providers"].contains("bad"));
}

TEST(CoreConfigBuilder, DnsFromTheSettingsUnlessTheProfileKeepsItsOwn) {
  // The record's defaults serve as the user's DNS settings, so the expected lists are derived from
  // them and follow a change of the defaults.
  const records::Dns settingsDns;
  const Json profileDns =
      Json::parse(R"({"enable": true, "nameserver": ["9.9.9.9"], "listen": "127.0.0.1:53"})");
  const Json disabledDns = Json::parse(R"({"enable": false, "nameserver": ["9.9.9.9"]})");
  // This is the list expected when the profile's DNS is off or unusable: the user's servers first,
  // then the system entry.
  std::vector<std::string> withSystem = settingsDns.nameserver;
  withSystem.push_back("system://");
  struct Case {
    const char* name;
    std::string url;
    Json dns;  // null: no section
    bool overrideDns;
    Json expectedNameservers;  // null: the profile's section unchanged
  };
  // An enabled section stays when there is no override. With the override it is replaced, but
  // without the system entry, because the profile's DNS was on. The official profile with servers
  // keeps its section despite the override and despite "enable": false. With an empty server list
  // it loses that privilege and is treated like the disabled case.
  const std::vector<Case> cases = {
      {"no section", "https://a", nullptr, false, withSystem},
      {"enabled, no override", "https://a", profileDns, false, nullptr},
      {"enabled, override", "https://a", profileDns, true, settingsDns.nameserver},
      {"disabled", "https://a", disabledDns, false, withSystem},
      {"not a map", "https://a", "odd", false, withSystem},
      {"official with servers, override", "official://subscribe", disabledDns, true, nullptr},
      {"official without servers", "official://subscribe",
       Json::parse(R"({"enable": false, "nameserver": []})"), true, withSystem},
  };
  for (const auto& c : cases) {
    CoreConfigInputs in = inputs(profile(c.url));
    in.overrideDns = c.overrideDns;
    Json profileConfig = Json::object();
    // Json null stands for leaving the key out, so the first case tests a missing section and not
    // a null one.
    if (!c.dns.is_null()) profileConfig["dns"] = c.dns;
    const Json dns = buildCoreConfig(profileConfig, in)["dns"];
    if (c.expectedNameservers.is_null()) {
      EXPECT_EQ(dns["nameserver"], Json::array({"9.9.9.9"})) << c.name;
      // Also holds for the official case, whose input says false: the builder has to switch the
      // kept section on.
      EXPECT_EQ(dns["enable"], true) << c.name;
    } else {
      EXPECT_EQ(dns["nameserver"], c.expectedNameservers) << c.name;
      // These two defaults show that the whole section comes from the settings, not just its
      // nameservers.
      EXPECT_EQ(dns["enhanced-mode"], "fake-ip") << c.name;
      EXPECT_EQ(dns["nameserver-policy"]["geosite:cn"], "https://doh.pub/dns-query") << c.name;
    }
  }
  CoreConfigInputs in = inputs();
  // The policy goes through the same splitting as hosts, so two addresses in one text become a
  // list.
  in.settings.dns.nameserverPolicy = records::TextMap{{"+.lan", "10.0.0.1, 10.0.0.2"}};
  EXPECT_EQ(build("{}", in)["dns"]["nameserver-policy"]["+.lan"],
            Json::array({"10.0.0.1", "10.0.0.2"}));
}

TEST(CoreConfigBuilder, RulesGoOutUnderRuleWithTheOverride) {
  // The two override lists hold different rules, so the result shows which one the type selected.
  records::Profile p = profile();
  p.overrideData.rule.overrideRules = {{"1", "MATCH,DIRECT"}};
  p.overrideData.rule.addedRules = {{"2", "DOMAIN,a.example,DIRECT"}};
  struct Case {
    const char* name;
    bool enable;
    records::OverrideRuleType type;
    bool script;
    const char* rules;
    Json expected;
  };
  // "added first" puts the user's rule before the profile's "MATCH,p"; behind that catch-all it
  // would have no effect. "override alone" drops the profile's rules, and a current script brings
  // them back unchanged although the override is enabled.
  const std::vector<Case> cases = {
      {"no rules", false, records::OverrideRuleType::added, false, nullptr, Json::array()},
      {"profile rules", false, records::OverrideRuleType::added, false, R"(["MATCH,p"])",
       Json::array({"MATCH,p"})},
      {"added first", true, records::OverrideRuleType::added, false, R"(["MATCH,p"])",
       Json::array({"DOMAIN,a.example,DIRECT", "MATCH,p"})},
      {"override alone", true, records::OverrideRuleType::override, false, R"(["MATCH,p"])",
       Json::array({"MATCH,DIRECT"})},
      {"script disables it", true, records::OverrideRuleType::override, true, R"(["MATCH,p"])",
       Json::array({"MATCH,p"})},
  };
  for (const auto& c : cases) {
    // p is reused between the cases, so both fields are set on each turn; inputs takes its own
    // copy afterwards.
    p.overrideData.enable = c.enable;
    p.overrideData.rule.type = c.type;
    CoreConfigInputs in = inputs(p);
    in.userScriptCurrent = c.script;
    Json profileConfig = Json::object();
    if (c.rules) profileConfig["rules"] = Json::parse(c.rules);
    const Json built = buildCoreConfig(profileConfig, in);
    // The subscription's key must be gone, not just copied, whichever case built the new list.
    EXPECT_FALSE(built.contains("rules")) << c.name;
    EXPECT_EQ(built["rule"], c.expected) << c.name;
  }
}

TEST(CoreConfigBuilder, UnusableShapesFailTheBuild) {
  // Four separate checks are hit: the rules list, two sections that must be maps, and the
  // configuration itself. The empty list under "profile" shows that just null, not emptiness, is
  // accepted as a missing section.
  for (const char* text :
       {R"({"rules": "MATCH,DIRECT"})", R"({"profile": []})", R"({"hosts": ["a"]})", R"([])"}) {
    EXPECT_THROW(build(text), CoreConfigError) << text;
  }
}

TEST(CoreConfigBuilder, TellsTheRedactorTheSubscriptionsServers) {
  // The returned map is ignored; what counts is the effect on the redactor, which is reached
  // through static calls and so outlives the build. One server sits in a proxy and one in the DNS
  // section, as the two are collected by different code.
  build(R"({"proxies": [{"name": "a", "server": "secret-node.example"}],
            "dns": {"enable": true, "nameserver": ["tls://dns.private.example"]}})");
  const QString line =
      shell::Redactor::maskSensitiveWords("dial secret-node.example via tls://dns.private.example");
  EXPECT_FALSE(line.contains("secret-node")) << line.toStdString();
  EXPECT_FALSE(line.contains("dns.private.example")) << line.toStdString();
}

}  // namespace
}  // namespace nerovik::core
