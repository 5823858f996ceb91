/*
 * Checks the configuration parser from whole documents down to single list parsers, with test
 * doubles standing in for the parts that would reach outside. The larger tests feed the same
 * content as YAML and as JSON and expect the same Config; a table of broken documents pins the
 * exact error texts. Other tests cover the process-wide general settings, which have to be back at
 * their old values once a parse or a test ends. Parses made directly through ParseRawConfig take
 * ParseLock() first.
 */
#include "config/config.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <nlohmann/json.hpp>

#include "adapter/outboundgroup/group_base.h"
#include "adapter/outboundgroup/selector.h"
#include "component/dialer/options.h"
#include "component/keepalive/keepalive.h"
#include "component/resolver/resolver.h"
#include "config/parse_fixture_for_test.h"
#include "config/test_doubles.h"
#include "constant/path.h"
#include "log/log.h"
#include "tunnel/tunnel.h"

namespace tarsel::config {
namespace {

using testing::FakeDomainMatcher;
using testing::FakeIpMatcher;
using testing::InstalledDoubles;

// Points the engine's home directory at a fresh directory for the test's duration.
struct TempHome {
  // The process id in the name keeps test processes running side by side out of each other's
  // directory. The old home is read before it is replaced, since the destructor has to put it
  // back.
  TempHome() {
    path =
        (std::filesystem::temp_directory_path() / ("nv-config-home-" + std::to_string(::getpid())))
            .string();
    std::filesystem::create_directories(path);
    saved = constant::GetPath().HomeDir();
    constant::SetHomeDir(path);
  }
  ~TempHome() {
    // The old home is restored before the directory goes, so the engine is not left pointing at a
    // deleted path.
    constant::SetHomeDir(saved);
    std::filesystem::remove_all(path);
  }
  std::string path;
  std::string saved;
};

// The doubles are a member, so each test gets a fresh set and nothing a test changes in that
// object carries over to the next one.
class ConfigTest : public testing::ParseFixture {
 protected:
  InstalledDoubles doubles;
};

// Returns the names in the map's own iteration order. The tests compare them with alphabetically
// sorted lists, so a switch to an unordered map would break them.
std::vector<std::string> Keys(const auto& map) {
  std::vector<std::string> out;
  for (const auto& [k, v] : map)
    out.push_back(k);
  return out;
}

std::vector<std::string> Names(const std::vector<ProxyPtr>& proxies) {
  std::vector<std::string> out;
  for (const auto& p : proxies)
    out.push_back(p->Name());
  return out;
}

// The members of a proxy group, in its order.
std::vector<std::string> MemberNames(const constant::Proxy& group) {
  // The cast gives null for a proxy that is not a group. The marker text returned then makes the
  // comparison in the test fail with a readable message instead of crashing on a null pointer.
  auto base = std::dynamic_pointer_cast<adapter::outboundgroup::GroupBase>(group.Adapter());
  if (base == nullptr) return {"not a group"};
  return Names(base->GetProxies(false));
}

// An empty document still has to yield a usable Config: the built-in proxies, a GLOBAL selector
// and the provider "default". Both input formats are tried because each reaches the defaults by
// its own route.
TEST_F(ConfigTest, DefaultRecordGivesBuiltInsGlobalAndDefaultProvider) {
  for (bool json : {false, true}) {
    SCOPED_TRACE(json ? "json" : "yaml");
    // A Result needs a starting value. An error is used, so a branch that forgot to assign would
    // fail the ASSERT_TRUE below.
    Result<std::unique_ptr<Config>> cfg = Error::New("unset");
    if (json) {
      RawConfig raw = DefaultRawConfig();
      // The JSON reader fills in an existing record, so "{}" leaves the defaults from
      // DefaultRawConfig() untouched. It returns an Error that is false on success, hence
      // ASSERT_FALSE.
      ASSERT_FALSE(UnmarshalRawConfigJSON("{}", raw));
      std::lock_guard lock(ParseLock());
      cfg = ParseRawConfig(raw);
    } else {
      cfg = ParseYAML("");
    }
    ASSERT_TRUE(cfg) << cfg.error().text();
    // Seven names: six built-ins plus GLOBAL, which is created although no group was configured.
    EXPECT_EQ(Keys((*cfg)->Proxies),
              (std::vector<std::string>{"COMPATIBLE", "DIRECT", "GLOBAL", "PASS", "PASS-RULE",
                                        "REJECT", "REJECT-DROP"}));
    for (const auto& [name, type] : std::vector<std::pair<std::string, constant::AdapterType>>{
             {"DIRECT", constant::AdapterType::Direct},
             {"REJECT", constant::AdapterType::Reject},
             {"REJECT-DROP", constant::AdapterType::RejectDrop},
             {"COMPATIBLE", constant::AdapterType::Compatible},
             {"PASS", constant::AdapterType::Pass},
             {"PASS-RULE", constant::AdapterType::PassRule}}) {
      EXPECT_EQ((*cfg)->Proxies.at(name)->Type(), type) << name;
      EXPECT_EQ((*cfg)->Proxies.at(name)->Name(), name);
    }
    EXPECT_EQ(Keys((*cfg)->Providers), std::vector<std::string>{"default"});
    const ProxyProviderPtr& default_provider = (*cfg)->Providers.at("default");
    EXPECT_EQ(default_provider->VehicleType(), constant::provider::VehicleType::Compatible);
    // Only DIRECT and REJECT are offered through the provider. The other built-ins can be found by
    // name in the proxy map but are not listed as choices.
    EXPECT_EQ(Names(default_provider->Proxies()), (std::vector<std::string>{"DIRECT", "REJECT"}));
    // GLOBAL selects from "default" and starts at its first member.
    const ProxyPtr& global = (*cfg)->Proxies.at("GLOBAL");
    EXPECT_EQ(global->Type(), constant::AdapterType::Selector);
    auto* selector = dynamic_cast<adapter::outboundgroup::Selector*>(global->Adapter().get());
    ASSERT_NE(selector, nullptr);
    EXPECT_EQ(selector->Now(), "DIRECT");
    EXPECT_TRUE((*cfg)->Rules.empty());
    EXPECT_TRUE((*cfg)->Listeners.empty());
    // No fake-ip range was given, so this is the address that follows from the default one.
    EXPECT_EQ((*cfg)->General.Tun.Inet4Address[0].String(), "198.18.0.1/30");
    ASSERT_EQ((*cfg)->DNS.DefaultNameserver.size(), 4u);
    // The port is filled in during parsing: a plain address without one gets 53.
    EXPECT_EQ((*cfg)->DNS.DefaultNameserver[0].Addr, "114.114.114.114:53");
    EXPECT_NE((*cfg)->Hosts->Search("localhost"), nullptr);
  }
}

// One document touches nearly every section, so that references between sections are resolved too:
// groups to groups, rules to providers and sub-rules, a tunnel to a proxy, and the TUN address to
// the DNS section.
TEST_F(ConfigTest, WholeConfigurationParsesInYAMLAndJSON) {
  // Some entries are awkward on purpose of the checks below: "top" lists "auto" before "auto" is
  // defined, one user has a colon in the password, one has no colon at all, and one port range is
  // padded with spaces.
  const std::string yaml = R"(
mixed-port: 7890
authentication: ["alice:pa:ss", "nocolon"]
proxies:
  - {name: hop, type: direct}
  - {name: p1, type: fake, dialer-proxy: auto}
proxy-groups:
  - {name: top, type: select, proxies: [auto, DIRECT]}
  - {name: auto, type: url-test, proxies: [hop]}
rule-providers:
  ads: {behavior: domain}
sub-rules:
  inner: ["DOMAIN,a.example.com,top"]
rules:
  - DOMAIN-SUFFIX,example.com,top
  - RULE-SET,ads,REJECT
  - SUB-RULE,(NETWORK,tcp),inner
  - MATCH,DIRECT
listeners:
  - {name: in1, type: socks}
tunnels:
  - tcp/udp,127.0.0.1:6553,8.8.8.8:53,DIRECT
hosts:
  router.lan: 192.168.1.1
  alias.example.com: real.example.com
dns:
  enable: true
  enhanced-mode: fake-ip
  fake-ip-range: 10.0.0.5/8
  nameserver-policy:
    "geosite:cn,private": 223.5.5.5
    "a.com,b.com": [1.1.1.1, "tls://9.9.9.9"]
tun:
  stack: SYSTEM
sniffer:
  sniffing: [http]
  port-whitelist: ["80", " 8080 - 8090 "]
)";
  // The same content with two differences of form: the rules stand under the key "rule", not
  // "rules", and the tunnel is a mapping, where the YAML uses the one-line text form.
  const std::string json = R"({"mixed-port":7890,"authentication":["alice:pa:ss","nocolon"],
"proxies":[{"name":"hop","type":"direct"},{"name":"p1","type":"fake","dialer-proxy":"auto"}],
"proxy-groups":[{"name":"top","type":"select","proxies":["auto","DIRECT"]},
{"name":"auto","type":"url-test","proxies":["hop"]}],
"rule-providers":{"ads":{"behavior":"domain"}},
"sub-rules":{"inner":["DOMAIN,a.example.com,top"]},
"rule":["DOMAIN-SUFFIX,example.com,top","RULE-SET,ads,REJECT","SUB-RULE,(NETWORK,tcp),inner",
"MATCH,DIRECT"],
"listeners":[{"name":"in1","type":"socks"}],
"tunnels":[{"network":["tcp","udp"],"address":"127.0.0.1:6553","target":"8.8.8.8:53",
"proxy":"DIRECT"}],
"hosts":{"router.lan":"192.168.1.1","alias.example.com":"real.example.com"},
"dns":{"enable":true,"enhanced-mode":"fake-ip","fake-ip-range":"10.0.0.5/8",
"nameserver-policy":{"geosite:cn,private":"223.5.5.5","a.com,b.com":["1.1.1.1","tls://9.9.9.9"]}},
"tun":{"stack":"SYSTEM"},
"sniffer":{"sniffing":["http"],"port-whitelist":["80"," 8080 - 8090 "]}})";
  for (bool is_json : {false, true}) {
    SCOPED_TRACE(is_json ? "json" : "yaml");
    Result<std::unique_ptr<Config>> parsed = Error::New("unset");
    {
      // The record lives only inside this block. All checks run after it is gone, so a Config that
      // kept a reference into the raw record would show up here, above all under a memory checker.
      RawConfig raw = DefaultRawConfig();
      if (is_json) {
        ASSERT_FALSE(UnmarshalRawConfigJSON(json, raw));
      } else {
        auto r = UnmarshalRawConfig(yaml);
        ASSERT_TRUE(r) << r.error().text();
        raw = std::move(*r);
      }
      // Held just for the parse, because this Config is never applied. A parse that is followed by
      // an apply has to keep the lock until the apply has ended.
      std::lock_guard lock(ParseLock());
      parsed = ParseRawConfig(raw);
    }
    ASSERT_TRUE(parsed) << parsed.error().text();
    const Config& cfg = **parsed;
    EXPECT_EQ(cfg.General.MixedPort, 7890);
    // Two entries go in and one user comes out: "nocolon" has no separator and is skipped without
    // an error. "alice:pa:ss" is split at the first colon only, so the rest, "pa:ss", is the
    // password.
    ASSERT_EQ(cfg.Users.size(), 1u);
    EXPECT_EQ(cfg.Users[0].User, "alice");
    EXPECT_EQ(cfg.Users[0].Pass, "pa:ss");
    // "auto" is listed by "top", so it is parsed first and "top" holds it.
    EXPECT_EQ(MemberNames(*cfg.Proxies.at("top")), (std::vector<std::string>{"auto", "DIRECT"}));
    EXPECT_EQ(MemberNames(*cfg.Proxies.at("auto")), (std::vector<std::string>{"hop"}));
    EXPECT_EQ(cfg.Proxies.at("auto")->Type(), constant::AdapterType::URLTest);
    // The provider lists the built-ins, then the proxies, then the groups, each in document order.
    // "top" therefore comes before "auto" here, even though "auto" had to be parsed first.
    EXPECT_EQ(Names(cfg.Providers.at("default")->Proxies()),
              (std::vector<std::string>{"DIRECT", "REJECT", "hop", "p1", "top", "auto"}));
    EXPECT_EQ(cfg.Proxies.at("hop")->Type(), constant::AdapterType::Direct);
    // The dialer proxy may be a group: "p1" names "auto", which is not in the list of plain
    // proxies.
    EXPECT_EQ(cfg.Proxies.at("p1")->ProxyInfo().DialerProxy, "auto");
    EXPECT_TRUE(cfg.Proxies.contains("GLOBAL"));
    ASSERT_EQ(cfg.Rules.size(), 4u);
    // Each rule of the main list comes wrapped, while the rules inside a sub-rule list are stored
    // bare, as the null cast further down shows.
    for (const RulePtr& rule : cfg.Rules)
      EXPECT_NE(dynamic_cast<constant::RuleWrapper*>(rule.get()), nullptr);
    EXPECT_EQ(cfg.Rules[0]->RuleType(), constant::RuleType::DomainSuffix);
    ASSERT_EQ(cfg.SubRules.at("inner").size(), 1u);
    EXPECT_EQ(dynamic_cast<constant::RuleWrapper*>(cfg.SubRules.at("inner")[0].get()), nullptr);
    // The SUB-RULE line reaches the lists the configuration holds.
    constant::Metadata metadata;
    metadata.NetWork = constant::TCP;
    metadata.Host = "a.example.com";
    // Two steps lead to this result: the condition NETWORK,tcp holds, then the list "inner" is
    // searched and its DOMAIN line matches. The target returned is that inner line's "top", not
    // the list name "inner".
    EXPECT_EQ(cfg.Rules[2]->Match(metadata, {}), (std::pair<bool, std::string>{true, "top"}));
    metadata.Host = "b.example.com";
    // The condition still holds for tcp, but no line in "inner" fits this host, so the SUB-RULE
    // line as a whole counts as no match and the search can go on to the next rule.
    EXPECT_FALSE(cfg.Rules[2]->Match(metadata, {}).first);
    EXPECT_EQ(Keys(cfg.Listeners), std::vector<std::string>{"in1"});
    ASSERT_EQ(cfg.Tunnels.size(), 1u);
    // The text "tcp/udp" is split at the slash, which gives the same list as the JSON array.
    EXPECT_EQ(cfg.Tunnels[0].Network, (std::vector<std::string>{"tcp", "udp"}));
    EXPECT_EQ(cfg.General.Tun.Inet4Address[0].String(), "10.0.0.5/30");
    // The document says "SYSTEM", so the stack name is read without regard to case and printed in
    // its standard spelling.
    EXPECT_EQ(cfg.General.Tun.Stack.String(), "System");
    ASSERT_TRUE(cfg.DNS.FakeIPRange);
    EXPECT_TRUE(cfg.DNS.FakeIPPool);
    EXPECT_FALSE(cfg.DNS.FakeIPPool6);
    // Two keys become four entries, because a key is split at its commas. "geosite:cn,private"
    // gives geosite:cn and geosite:private, the prefix being carried over to the second part, and
    // "a.com,b.com" gives two plain domains. Their order follows the document.
    ASSERT_EQ(cfg.DNS.NameServerPolicy.size(), 4u);
    EXPECT_EQ(dynamic_cast<const FakeDomainMatcher&>(*cfg.DNS.NameServerPolicy[0].Matcher).what,
              "geosite:cn@dns.nameserver-policy");
    EXPECT_EQ(dynamic_cast<const FakeDomainMatcher&>(*cfg.DNS.NameServerPolicy[1].Matcher).what,
              "geosite:private@dns.nameserver-policy");
    EXPECT_EQ(cfg.DNS.NameServerPolicy[2].Domain, "a.com");
    EXPECT_EQ(cfg.DNS.NameServerPolicy[3].Domain, "b.com");
    // Each domain from a split key gets the full server list, so "b.com" has both servers and not
    // one of the two.
    EXPECT_EQ(cfg.DNS.NameServerPolicy[3].NameServers.size(), 2u);
    const HostTrie& hosts = *cfg.Hosts;
    ASSERT_NE(hosts.Search("alias.example.com"), nullptr);
    // A host whose value is a name and not an address is stored as a domain to look up next.
    EXPECT_EQ(hosts.Search("alias.example.com")->Data().Domain, "real.example.com");
    ASSERT_EQ(cfg.Sniffer.Sniffers.count(SnifferType::HTTP), 1u);
    const auto& ports = cfg.Sniffer.Sniffers.at(SnifferType::HTTP).Ports;
    // The entry " 8080 - 8090 " is trimmed on the outside and around the dash. 80 matches the
    // single port and 8085 lies in the range, while 81 is in neither.
    EXPECT_TRUE(ports.Check(80));
    EXPECT_TRUE(ports.Check(8085));
    EXPECT_FALSE(ports.Check(81));
  }
}

// The name becomes part of the test's name, so it must be unique in the table and made of letters,
// digits and underscores only, as GoogleTest requires.
struct BadCase {
  const char* name;
  const char* yaml;
  const char* error;
};

class BadConfigTest : public ConfigTest, public ::testing::WithParamInterface<BadCase> {};

// Compares the complete error text, so rewording a message in the parser means changing the table
// as well.
TEST_P(BadConfigTest, FailsWithExactText) {
  auto parsed = ParseYAML(GetParam().yaml);
  ASSERT_FALSE(parsed) << GetParam().name;
  EXPECT_EQ(parsed.error().text(), GetParam().error);
}

// Positions in the messages count from zero: with 'MATCH,DIRECT' first and a bad line second, the
// error says rules[1]. Several cases pin a distinction and not just a typo. A sub-rule name is no
// valid target for an ordinary rule, so 's' is reported as a missing proxy. A group that lists
// itself is a loop, just like two that list each other. The fake-ip mode fails only when both
// ranges are empty. The numeric group name 12 counts as missing, because only text is taken as a
// name.
INSTANTIATE_TEST_SUITE_P(
    Errors, BadConfigTest,
    ::testing::Values(
        BadCase{"proxy_error", "proxies: [{name: a, type: bad}]",
                "proxy 0: unsupport proxy type: bad"},
        BadCase{"builtin_name", "proxies: [{name: DIRECT, type: fake}]",
                "proxy DIRECT is the duplicate name"},
        BadCase{"group_builtin_name",
                "proxy-groups: [{name: REJECT, type: select, proxies: [DIRECT]}]",
                "proxy group REJECT: the duplicate name"},
        BadCase{"group_loop",
                "proxy-groups: [{name: g1, proxies: [g2]}, {name: g2, proxies: [g1]}]",
                "loop is detected in ProxyGroup, please check following ProxyGroups: [g1 g2]"},
        BadCase{"group_self_loop", "proxy-groups: [{name: g, proxies: [g]}]",
                "loop is detected in ProxyGroup, please check following ProxyGroups: [g]"},
        BadCase{"group_duplicate", "proxy-groups: [{name: g}, {name: g}]",
                "ProxyGroup g: duplicate group name"},
        BadCase{"group_number_name", "proxy-groups: [{name: 12}]", "proxy group 0: missing name"},
        BadCase{"group_parser_error", "proxy-groups: [{name: g, type: select, proxies: [nope]}]",
                "proxy group[0]: g: 'nope' not found"},
        BadCase{"group_without_type", "proxy-groups: [{name: g, proxies: [DIRECT]}]",
                "proxy group[0]: format error"},
        BadCase{"provider_default", "proxy-providers: {default: {type: file}}",
                "can not defined a provider called `default`"},
        BadCase{"dialer_cycle",
                "proxies: [{name: A, type: fake, dialer-proxy: B}, {name: B, type: fake, "
                "dialer-proxy: A}]",
                "proxy [A] has circular dialer-proxy dependency"},
        BadCase{"dialer_missing", "proxies: [{name: a, type: fake, dialer-proxy: x}]",
                "proxy [a] dialer-proxy [x] not found"},
        BadCase{"rule_proxy_missing", "rules: ['MATCH,DIRECT', 'DOMAIN,a.com,nope']",
                "rules[1] [DOMAIN,a.com,nope] error: proxy [nope] not found"},
        BadCase{"rule_no_target", "rules: [DOMAIN]", "rules[0] [DOMAIN] error: format invalid"},
        BadCase{"rule_parser_error", "rules: ['BOGUS,x,DIRECT']",
                "rules[0] [BOGUS,x,DIRECT] error: unsupported rule type: BOGUS"},
        BadCase{"rule_sub_rule_missing", "rules: ['SUB-RULE,(NETWORK,tcp),missing']",
                "rules[0] [SUB-RULE,(NETWORK,tcp),missing] error: sub-rule [missing] not found"},
        BadCase{"rule_target_is_sub_rule",
                "sub-rules: {s: ['MATCH,DIRECT']}\nrules: ['DOMAIN,a,s']",
                "rules[0] [DOMAIN,a,s] error: proxy [s] not found"},
        BadCase{"rule_set_missing", "rules: ['RULE-SET,rs,DIRECT']",
                "rules[0] [RULE-SET,rs,DIRECT] error: rule set [rs] not found"},
        BadCase{"sub_rule_label", "sub-rules: {s1: ['DOMAIN,a.com,nope']}",
                "sub-rules[s1][0] [DOMAIN,a.com,nope] error: proxy [nope] not found"},
        BadCase{"sub_rule_cycle",
                "sub-rules: {A: ['SUB-RULE,(NETWORK,tcp),B'], B: ['SUB-RULE,(NETWORK,udp),A']}",
                "sub-rule error: circular references [A->B->A]"},
        BadCase{"sub_rule_self", "sub-rules: {X: ['SUB-RULE,(NETWORK,tcp),X']}",
                "sub-rule error: circular references [X->X]"},
        BadCase{"listener_duplicate", "listeners: [{name: l, type: socks}, {name: l, type: http}]",
                "listener l is the duplicate name"},
        BadCase{"listener_error", "listeners: [{name: l}]", "listener 0: missing type"},
        BadCase{"listener_type", "listeners: [{name: a, type: socks}, {name: b, type: nope}]",
                "listener 1: unsupport proxy type: nope"},
        BadCase{"proxy_shadowquic_versions",
                "proxies: [{name: a, type: shadowquic, server: a.test, port: 1, quic-versions: "
                "[v7]}]",
                "proxy 0: unsupported QUIC version \"v7\" (supported: v1, v2)"},
        BadCase{
            "proxy_trusttunnel_alpn",
            "proxies: [{name: a, type: trusttunnel, server: a.test, port: 1, alpn: [http/1.1]}]",
            "proxy 0: require alpn h2"},
        BadCase{"listener_shadowquic_upstream", "listeners: [{name: a, type: shadowquic}]",
                "listener 0: '' has unset fields: jls-upstream"},
        BadCase{"listener_trusttunnel_certificate", "listeners: [{name: a, type: trusttunnel}]",
                "listener 0: '' has unset fields: certificate, private-key"},
        BadCase{"tunnel_network", "tunnels: ['tcp/icmp,127.0.0.1:1,1.1.1.1:2']",
                "invalid tunnel network icmp"},
        BadCase{"tunnel_proxy", "tunnels: ['tcp,127.0.0.1:1,1.1.1.1:2,nope']",
                "tunnel proxy nope not found"},
        BadCase{"hosts_mapping", "hosts: {a.com: {x: 1}}",
                "value format error, must be string or array"},
        BadCase{"hosts_bad_list", "hosts: {a.com: [1.2.3.4, foo]}",
                "[1.2.3.4 foo] is not a valid value"},
        BadCase{"hosts_cycle",
                "hosts: {a.example.com: b.example.com, b.example.com: a.example.com}",
                "b.example.com, there is a cycle in domain name mapping"},
        BadCase{"default_nameserver_host", "dns: {default-nameserver: [dns.google]}",
                "default nameserver should be pure IP"},
        BadCase{"default_nameserver_empty", "dns: {default-nameserver: []}",
                "default nameserver should have at least one nameserver"},
        BadCase{"dns_enable_no_nameserver", "dns: {enable: true, nameserver: []}",
                "if DNS configuration is turned on, NameServer cannot be empty"},
        BadCase{"dns_respect_rules", "dns: {respect-rules: true}",
                "if \xe2\x80\x9crespect-rules\xe2\x80\x9d is turned on, "
                "\xe2\x80\x9cproxy-server-nameserver\xe2\x80\x9d cannot be empty"},
        BadCase{"dns_proxy_policy", "dns: {proxy-server-nameserver-policy: {a.com: 1.1.1.1}}",
                "disallow empty `proxy-server-nameserver` when `proxy-server-nameserver-policy` "
                "is set"},
        BadCase{"fake_ip_range_v6", "dns: {fake-ip-range: 'fd00::/64'}",
                "dns.fake-ip-range must be a IPv4 prefix"},
        BadCase{"fake_ip_both_empty", "dns: {enhanced-mode: fake-ip, fake-ip-range: ''}",
                "disallow `fake-ip-range` and `fake-ip-range6` both empty with fake-ip mode"},
        BadCase{"fake_ip_rule_type",
                "dns: {enhanced-mode: fake-ip, fake-ip-filter-mode: rule, "
                "fake-ip-filter: ['IP-CIDR,1.0.0.0/8,real-ip']}",
                "dns.fake-ip-filter[0] [IP-CIDR,1.0.0.0/8,real-ip] error: rule type 'IP-CIDR' "
                "not supported, only domain-based rules allowed"},
        BadCase{"fake_ip_rule_action",
                "dns: {enhanced-mode: fake-ip, fake-ip-filter-mode: rule, "
                "fake-ip-filter: ['DOMAIN,a.com,proxy']}",
                "dns.fake-ip-filter[0] [DOMAIN,a.com,proxy] error: invalid action 'proxy', must "
                "be 'fake-ip' or 'real-ip'"},
        BadCase{"nameserver_scheme", "dns: {nameserver: ['foo://1.1.1.1']}",
                "DNS NameServer[0] unsupport scheme: foo"},
        BadCase{"nameserver_rcode", "dns: {nameserver: ['rcode://Refused']}",
                "DNS NameServer[0] format error: unsupported RCode type: Refused"},
        BadCase{"policy_bad_domain", "dns: {nameserver-policy: {'a..b': 1.1.1.1}}",
                "dns.nameserver-policy[0]: invalid domain \"a..b\": label 2 is empty"},
        BadCase{"sniffer_unknown", "sniffer: {sniff: {SSH: {}}}", "not find the sniffer[SSH]"},
        BadCase{"sniffer_port_list", "sniffer: {sniffing: [http], port-whitelist: ['80,443']}",
                "invalid range: 80,443"},
        BadCase{"port_range", "port: 70000", "port: 70000 is out of range [0, 65535]"},
        BadCase{"negative_port", "mixed-port: -1", "mixed-port: -1 is out of range [0, 65535]"},
        BadCase{"negative_cache", "dns: {cache-max-size: -5}",
                "dns.cache-max-size: -5 is out of range [0, 2147483647]"},
        BadCase{"ui_name", "external-ui-name: ../x", "external UI name is not local: ../x"}),
    [](const auto& info) { return std::string(info.param.name); });

// A configured GLOBAL takes the place of the automatic selector, where a group called REJECT would
// be refused as a duplicate. Names are case-sensitive, so "global" is a separate group and both
// can exist.
TEST_F(ConfigTest, GroupNamedGlobalReplacesTheBuiltIn) {
  auto parsed = ParseYAML(
      "proxy-groups: [{name: GLOBAL, type: select, proxies: [DIRECT]},\n"
      "               {name: global, type: select, proxies: [REJECT]}]");
  ASSERT_TRUE(parsed) << parsed.error().text();
  EXPECT_EQ(MemberNames(*(*parsed)->Proxies.at("GLOBAL")), std::vector<std::string>{"DIRECT"});
  EXPECT_TRUE((*parsed)->Proxies.contains("global"));
}

// The IPv6 switch wins over a range that is written in the document. The TUN address has to
// disappear together with the range, so both are checked in each half.
TEST_F(ConfigTest, IPv6OffClearsTheFakeRangeAndTunAddress) {
  // The parse succeeds in fake-ip mode although its IPv6 range is cleared, since the error about
  // empty ranges needs the IPv4 range to be empty too.
  auto parsed =
      ParseYAML("ipv6: false\ndns: {fake-ip-range6: 'fd00::/64', enhanced-mode: fake-ip}\n");
  ASSERT_TRUE(parsed) << parsed.error().text();
  EXPECT_FALSE((*parsed)->DNS.FakeIPRange6);
  EXPECT_FALSE((*parsed)->General.Tun.Inet6Address);

  // The range survives only if VerifyIP6() also agrees, so this half depends on that check passing
  // and not on the setting alone.
  parsed = ParseYAML("ipv6: true\ndns: {fake-ip-range6: 'fd00::/64'}\n");
  ASSERT_TRUE(parsed) << parsed.error().text();
  EXPECT_TRUE((*parsed)->DNS.FakeIPRange6);
  EXPECT_TRUE((*parsed)->General.Tun.Inet6Address);
}

// Shows both sides of the temporary settings: code that runs in the middle of a parse sees the new
// interface, and afterwards the old values are back.
TEST_F(ConfigTest, GeneralSettingsHoldOnlyWhileTheParseRuns) {
  const std::string interface_before = component::dialer::DefaultInterfaceName();
  const int32_t mark_before = component::dialer::DefaultRoutingMark();
  std::vector<std::string> seen;
  // The current parser is copied out before the replacement goes in. The lambda calls that copy;
  // going through Parsers() again would make it call itself without end.
  const auto real_parse_rule = Parsers().ParseRule;
  Parsers().ParseRule = [&](const std::string& type, const std::string& payload,
                            const std::string& target, const std::vector<std::string>& params,
                            const SubRulesPtr& sub_rules) {
    // Records the live interface name at the moment a rule is parsed, which is the only point
    // where the test can look inside a running parse.
    seen.push_back(component::dialer::DefaultInterfaceName());
    return real_parse_rule(type, payload, target, params, sub_rules);
  };
  // The first list parses and the second fails at its second rule, so the restore is tested on the
  // normal return and on an error return.
  for (const char* rules : {"['MATCH,DIRECT']", "['MATCH,DIRECT', 'DOMAIN,a.com,nope']"}) {
    SCOPED_TRACE(rules);
    seen.clear();
    auto parsed =
        ParseYAML(std::string("interface-name: eth9\nrouting-mark: 255\nrules: ") + rules);
    // One entry is expected for both lists. In the second, the unknown proxy "nope" is found
    // before the rule parser is called, so only MATCH gets through to the lambda.
    EXPECT_EQ(seen, std::vector<std::string>{"eth9"});
    EXPECT_EQ(component::dialer::DefaultInterfaceName(), interface_before);
    EXPECT_EQ(component::dialer::DefaultRoutingMark(), mark_before);
  }
}

// A relative path is taken from the home directory and must stay below it. The accepted value is
// stored as written, "ui", not as the joined path.
TEST_F(ConfigTest, ExternalUIMustStayInsideTheSafeDirectories) {
  TempHome home;
  auto parsed = ParseYAML("external-ui: ui");
  ASSERT_TRUE(parsed) << parsed.error().text();
  EXPECT_EQ((*parsed)->Controller.ExternalUI, "ui");
  parsed = ParseYAML("external-ui: ../../etc");
  ASSERT_FALSE(parsed);
  // The message lists the temporary home as the one allowed directory, which is why the test
  // replaces the home first: the expected text can then be built from a known path.
  EXPECT_EQ(parsed.error().text(),
            "path is not subpath of home directory or SAFE_PATHS: ../../etc \n allowed paths: [" +
                home.path + "]");
}

// Works on the real owners of the settings (tunnel, dialer, resolver, keepalive, log), so it
// changes state that other tests in the same process share. The checks are all EXPECT, which lets
// the test run on after a failure and reach the restore at its end.
TEST(LiveGeneralTest, UpdateReachesTheOwnersAndGetReadsThemBack) {
  const General before = GetGeneral();
  // Starts from the live values, so the fields not set below are written back unchanged.
  General g = before;
  g.Mode.value = TunnelModeValue::Global;
  g.FindProcessMode.value = FindProcessModeValue::Off;
  g.IPv6 = false;
  g.TCPConcurrent = true;
  g.InboundTfo = true;
  g.KeepAliveIdle = 30;
  g.KeepAliveInterval = 7;
  g.UnifiedDelay = true;
  g.Interface = "eth7";
  g.RoutingMark = 255;
  g.GeositeMatcher = "hybrid";
  g.GeodataLoader = "memc";

  // The subscription has to exist before the update, or the lines it logs would be gone before
  // anyone listens.
  log::Subscription events = log::Subscribe();
  UpdateGeneral(g, true);
  // Events reach subscribers from the log's own task, some still from earlier tests: wait for
  // both lines, a bounded while.
  std::vector<std::string> lines;
  auto seen = [&](const std::string& text) {
    return std::find(lines.begin(), lines.end(), text) != lines.end();
  };
  // Uses the steady clock, so a change of the system time can neither cut the wait short nor
  // stretch it.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
  while (!(seen("Use routing mark: 0xff") && seen("Use tcp concurrent")) &&
         std::chrono::steady_clock::now() < deadline) {
    // Each wait is short, so the loop gets back to its deadline check even when no event arrives.
    // Unrelated lines are collected too and do no harm.
    if (auto e = events->ReceiveFor(std::chrono::milliseconds(50))) lines.push_back(e->Payload);
  }
  log::UnSubscribe(events);
  // The mark is logged in hexadecimal: 255 is 0xff.
  EXPECT_TRUE(seen("Use routing mark: 0xff"));
  EXPECT_TRUE(seen("Use tcp concurrent"));

  EXPECT_EQ(tunnel::DefaultTunnel()->Mode(), tunnel::Global);
  EXPECT_EQ(tunnel::DefaultTunnel()->GetFindProcessMode(), tunnel::FindProcessOff);
  // The resolver stores the opposite flag, so IPv6 = false has to arrive as true.
  EXPECT_TRUE(component::resolver::DisableIPv6.load());
  EXPECT_TRUE(component::dialer::GetTcpConcurrent());
  EXPECT_EQ(component::dialer::DefaultInterfaceName(), "eth7");
  EXPECT_EQ(component::dialer::DefaultRoutingMark(), 255);
  EXPECT_EQ(component::keepalive::KeepAliveIdle(), std::chrono::seconds(30));

  const General now = GetGeneral();
  EXPECT_EQ(now.Mode.String(), "global");
  EXPECT_EQ(now.FindProcessMode.String(), "off");
  EXPECT_FALSE(now.IPv6);
  EXPECT_TRUE(now.InboundTfo);
  EXPECT_EQ(now.KeepAliveInterval, 7);
  EXPECT_TRUE(now.UnifiedDelay);
  EXPECT_EQ(now.RoutingMark, 255);
  // Reading back gives the name of the choice in force, not the text that was set: "hybrid" comes
  // back as "mph", and "memc" as "memconservative".
  EXPECT_EQ(now.GeositeMatcher, "mph");
  EXPECT_EQ(now.GeodataLoader, "memconservative");

  // The second round starts from the changed settings, not from the original ones, so the undo has
  // a state of its own to return to.
  g.GeositeMatcher = "";
  g.GeodataLoader = "standard";
  g.RoutingMark = 0;
  auto undo = TemporaryUpdateGeneral(g);
  // An empty matcher name is not ignored: it selects the default, which reads back as "succinct".
  EXPECT_EQ(GetGeneral().GeositeMatcher, "succinct");
  EXPECT_EQ(GetGeneral().GeodataLoader, "standard");
  undo();
  // The undo goes back one step only, to the values in force just before the temporary update:
  // mark 255 and "eth7", not the ones saved at the top of the test.
  const General restored = GetGeneral();
  EXPECT_EQ(restored.GeositeMatcher, "mph");
  EXPECT_EQ(restored.RoutingMark, 255);
  EXPECT_EQ(restored.Interface, "eth7");

  // Puts back the values the process had before this test, so later tests are not run in global
  // mode or bound to "eth7".
  UpdateGeneral(before, false);
  EXPECT_EQ(GetGeneral().Interface, before.Interface);
  EXPECT_EQ(GetGeneral().Mode.String(), before.Mode.String());
}

// The word "lan" as a value stands for a list of local addresses and is not looked up as a host
// name. Both address families are expected, IPv4 first.
TEST_F(ConfigTest, HostsLanListsUsableAddresses) {
  auto parsed = ParseYAML("hosts: {my.lan: lan}");
  ASSERT_TRUE(parsed) << parsed.error().text();
  const auto* node = (*parsed)->Hosts->Search("my.lan");
  ASSERT_NE(node, nullptr);
  std::vector<std::string> ips;
  for (const auto& ip : node->Data().IPs)
    ips.push_back(ip.to_string());
  EXPECT_EQ(ips, (std::vector<std::string>{"192.168.1.5", "2001:db8::5"}));
}

// The input text, followed by the NameServer fields expected from it. An empty net means a plain
// server without a scheme.
struct NameServerCase {
  const char* text;
  const char* net;
  const char* addr;
  const char* proxy;
  std::map<std::string, std::string> params;
};

TEST(NameServerTest, ServerTextForms) {
  // A missing port is filled in by scheme: 53 for plain and tcp, 853 for tls and quic, 443 for
  // https and 80 for http, whose net is still "https". After "#", parts joined by "&" are read one
  // by one: a part with "=" is a parameter, a bare one names the proxy, and the last bare one
  // wins, so "#a&b&disable-ipv6=true" gives proxy "b" and one parameter. The URL's own query,
  // "?x=1", is dropped, while a user and password in it are kept.
  const NameServerCase cases[] = {
      {"8.8.8.8", "", "8.8.8.8:53", "", {}},
      {"2001:db8::1", "", "[2001:db8::1]:53", "", {}},
      {"[2001:db8::1]:5353", "", "[2001:db8::1]:5353", "", {}},
      {"tls://[2001:db8::1]", "tls", "[2001:db8::1]:853", "", {}},
      {"tcp://1.1.1.1", "tcp", "1.1.1.1:53", "", {}},
      {"dns.example.com:5353", "", "dns.example.com:5353", "", {}},
      {"system", "system", "", "", {}},
      {"dhcp://system", "system", "", "", {}},
      {"dhcp://en0", "dhcp", "en0", "", {}},
      {"quic://dns.adguard.com", "quic", "dns.adguard.com:853", "", {}},
      {"https://dns.google/dns-query?x=1#proxyA&ecs=1.2.3.0/24",
       "https",
       "https://dns.google:443/dns-query",
       "proxyA",
       {{"ecs", "1.2.3.0/24"}}},
      {"HTTPS://u:p@1.1.1.1:8443/q#h3=true",
       "https",
       "https://u:p@1.1.1.1:8443/q",
       "",
       {{"h3", "true"}}},
      {"http://dns.example/q", "https", "http://dns.example:80/q", "", {}},
      {"rcode://refused", "rcode", "refused", "", {}},
      {"et://node", "easytier", "node", "", {}},
      {"tailscale://tn", "tailscale", "tn", "", {}},
      {"8.8.8.8#a&b&disable-ipv6=true", "", "8.8.8.8:53", "b", {{"disable-ipv6", "true"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // The last argument is the prefer-HTTP/3 flag. It is expected on each result, even for schemes
    // that do not use HTTP.
    auto parsed = ParseNameServer({c.text}, false, true);
    ASSERT_TRUE(parsed) << parsed.error().text();
    ASSERT_EQ(parsed->size(), 1u);
    const NameServer& ns = (*parsed)[0];
    EXPECT_EQ(ns.Net, c.net);
    EXPECT_EQ(ns.Addr, c.addr);
    EXPECT_EQ(ns.ProxyName, c.proxy);
    EXPECT_EQ(ns.Params, c.params);
    EXPECT_TRUE(ns.PreferH3);
  }
}

TEST(NameServerTest, RespectRulesDuplicatesAndErrors) {
  // Three texts give two servers, because the third repeats the first. With respect-rules on, a
  // server that names no proxy gets "RULES", while the one that names "p" keeps it, and that
  // difference also stops the two from counting as duplicates.
  auto parsed = ParseNameServer({"1.1.1.1", "1.1.1.1#p", "1.1.1.1"}, true, false);
  ASSERT_TRUE(parsed);
  ASSERT_EQ(parsed->size(), 2u);
  EXPECT_EQ((*parsed)[0].ProxyName, "RULES");
  EXPECT_EQ((*parsed)[1].ProxyName, "p");
  // Parameters are held in a map, so the order in which they are written does not matter: both
  // texts describe the same server and one is left.
  parsed = ParseNameServer({"1.1.1.1#a=1&b=2", "1.1.1.1#b=2&a=1"}, false, false);
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->size(), 1u);

  // One bad entry fails the whole list, and the index in the message, 1, points at that entry and
  // not at the good one before it.
  auto bad = ParseNameServer({"1.1.1.1", "et://"}, false, false);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().text(), "DNS NameServer[1] format error: missing EasyTier proxy name");
  // With two colons and no brackets the port cannot be told from the host, so this is an error and
  // not a guess. IPv6 addresses with a scheme need brackets for the same reason.
  bad = ParseNameServer({"udp://a:b:c"}, false, false);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().text(),
            "DNS NameServer[0] format error: address a:b:c: too many colons in address");
  // Installed here explicitly, so the check does not depend on the order in which static
  // initializers ran.
  InstallNameServerHook();
  ASSERT_TRUE(dns::ParseNameServer);
  EXPECT_TRUE(dns::ParseNameServer({"9.9.9.9"}));
}

// The providers differ only in behavior, which decides whether a "rule-set:" entry may stand in a
// list of addresses.
TEST_F(ConfigTest, MatcherListsKeepEntryOrderAndCheckProviderKinds) {
  RuleProviderMap providers = {
      {"dom", std::make_shared<testing::FakeRuleProvider>(
                  "dom", constant::provider::RuleBehavior::Domain)},
      {"cls", std::make_shared<testing::FakeRuleProvider>(
                  "cls", constant::provider::RuleBehavior::Classical)},
  };
  // Four networks or codes give three matchers. "GeoIP:cn,us" is split at the comma into two, with
  // its prefix read in any case, and the two CIDR entries are gathered into a single matcher that
  // comes last.
  auto ips = ParseIPCIDR({"10.0.0.0/8", "GeoIP:cn,us", "192.168.0.0/16"}, nullptr, "l", providers);
  ASSERT_TRUE(ips) << ips.error().text();
  ASSERT_EQ(ips->size(), 3u);
  EXPECT_EQ(dynamic_cast<const FakeIpMatcher&>(*(*ips)[0]).what, "geoip:cn@l");
  EXPECT_EQ(dynamic_cast<const FakeIpMatcher&>(*(*ips)[1]).what, "geoip:us@l");
  // Tests the network that followed the GeoIP entry in the list, to show that it was gathered as
  // well.
  EXPECT_TRUE((*ips)[2]->MatchIp(boost::asio::ip::make_address("192.168.3.4")));
  EXPECT_FALSE((*ips)[2]->MatchIp(boost::asio::ip::make_address("11.0.0.1")));

  auto bare = ParseIPCIDR({"10.0.0.1"}, nullptr, "l", providers);
  ASSERT_FALSE(bare);
  // A provider of domains cannot answer for addresses and is an error. The classical one is
  // accepted, since its rules may be of mixed kinds.
  auto wrong_kind = ParseIPCIDR({"rule-set:dom"}, nullptr, "l", providers);
  ASSERT_FALSE(wrong_kind);
  EXPECT_EQ(wrong_kind.error().text(), "rule provider type error, expect ipcidr,actual Domain");
  EXPECT_TRUE(ParseIPCIDR({"rule-set:cls"}, nullptr, "l", providers));

  // The label passed in and the entry's index open the message, so the user can find the faulty
  // line in the right section.
  auto missing = ParseDomain({"a.com", "rule-set:nope"}, nullptr, "sniffer.skip-domain", providers);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().text(),
            "sniffer.skip-domain[1] \"rule-set:nope\": not found rule-set: nope");
  // The caller may pass a builder that already holds names. The plain domains of the list are
  // added to it, so the last matcher answers for "pre.example" as well as for the new entries,
  // while the geosite entry keeps a matcher of its own in front.
  component::trie::DomainSetBuilder builder;
  ASSERT_FALSE(builder.Insert("pre.example"));
  auto domains = ParseDomain({"GEOSITE:cn", "+.b.com"}, &builder, "x", providers);
  ASSERT_TRUE(domains) << domains.error().text();
  ASSERT_EQ(domains->size(), 2u);
  EXPECT_TRUE((*domains)[1]->MatchDomain("pre.example"));
  EXPECT_TRUE((*domains)[1]->MatchDomain("www.b.com"));
  // With no entries and no builder the result is an empty list, not a list with one matcher that
  // matches nothing.
  EXPECT_TRUE(ParseDomain({}, nullptr, "x", providers)->empty());
}

}  // namespace
}  // namespace tarsel::config
