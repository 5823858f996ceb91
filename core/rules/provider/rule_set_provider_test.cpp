/*
 * Builds rule providers from short YAML options, loads them from a temporary home directory and
 * checks what they match, what they report as JSON and what stays on disk. Parse makes the
 * provider, RunProviderTask drives a load to its end, and MatchesHost and JsonOf look at the
 * result. Two pieces of process-wide state are involved: the home directory, swapped by
 * RuleProviderTest, and the lookup set with SetTunnel, through which RULE-SET rules find a
 * provider by name. Both have to be put back before the objects they refer to go away.
 */
#include "rules/provider/rule_set_provider.h"

#include <atomic>
#include <boost/asio/io_context.hpp>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <thread>
#include <tuple>

#include <gtest/gtest.h>

#include "common/net/conn/run_for_test.h"
#include "common/structure/value.h"
#include "component/resource/vehicle.h"
#include "component/trie/domain_set.h"
#include "constant/path.h"
#include "rules/parser.h"
#include "rules/provider/parse.h"
#include "rules/provider/rule_set.h"
#include "rules/provider/trs_test_writer.h"
#include "support/temp_dir.h"

namespace tarsel::rules::provider {
namespace {

using constant::provider::RuleProvider;
using nerovik::testing::TempDir;
using ProviderPtr = std::shared_ptr<RuleProvider>;

Result<ProviderPtr> Parse(const std::string& name, const std::string& yaml) {
  auto entry = tarsel::common::structure::FromYAML(yaml);
  if (!entry) return entry.error();
  return ParseRuleProvider(name, *entry, ParseRule, nullptr);
}

template <class T>
T RunProviderTask(constant::Task<T> task) {
  boost::asio::io_context ioc;
  return tarsel::common::net::conn::RunTask(ioc, std::move(task));
}

bool MatchesHost(RuleProvider& p, const std::string& host) {
  constant::Metadata m{};
  m.Host = host;
  return p.Match(m, {});
}

// The pointer cast gives null for the wrong kind and lets the other be tried; the reference cast
// throws std::bad_cast for a provider of neither kind. ordered_json keeps keys in written order,
// which the InlineProvider test compares; plain nlohmann::json would sort them.
nlohmann::ordered_json JsonOf(RuleProvider& p) {
  if (auto* f = dynamic_cast<RuleSetProvider*>(&p))
    return nlohmann::ordered_json::parse(f->MarshalJSON());
  return nlohmann::ordered_json::parse(dynamic_cast<InlineProvider&>(p).MarshalJSON());
}

// Relative paths such as set.txt land in the temporary home directory. home_ is a member and so is
// destroyed after TearDown, which means the global path has its old value back before the
// temporary directory object goes.
class RuleProviderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_home_ = constant::GetPath().HomeDir();
    constant::GetPath().SetHomeDir(home_.Path());
  }
  void TearDown() override { constant::GetPath().SetHomeDir(saved_home_); }

  TempDir home_{"nv-rule-provider"};
  std::string saved_home_;
};

// Each row is refused while the provider is being built, before any load. Format names are
// case-sensitive, so YAML in capitals fails just as json does. Leaving the home directory is tried
// both with a relative path that climbs out and with an absolute one.
TEST_F(RuleProviderTest, ConstructionErrors) {
  struct Case {
    std::string yaml;
    std::string error;  // a prefix of the error text
  };
  const Case cases[] = {
      {"{type: ftp, behavior: domain}", "unsupported vehicle type: ftp"},
      {"{type: file, behavior: domains, path: a.txt}", "unsupported behavior type: domains"},
      {"{type: file, behavior: domain, format: json, path: a}", "unsupported format type: json"},
      {"{type: file, behavior: domain, format: YAML, path: a}", "unsupported format type: YAML"},
      {"{type: file, behavior: domain, path: ../outside.yaml}",
       "path is not subpath of home directory"},
      {"{type: http, behavior: domain, url: 'http://x/', path: /etc/passwd}",
       "path is not subpath of home directory"},
  };
  for (const auto& c : cases) {
    auto p = Parse("p", c.yaml);
    ASSERT_FALSE(p.ok()) << c.yaml;
    EXPECT_EQ(p.error().text().substr(0, c.error.size()), c.error) << p.error().text();
  }
}

// Without a path option the provider picks its own place under the rules folder of the home
// directory, and without a format option it takes YAML. No load is run here, hence the zero count
// and the year 1 time.
TEST_F(RuleProviderTest, HttpProviderKeepsItsCopyUnderTheHashOfItsUrl) {
  auto p = Parse("p", "{type: http, behavior: domain, url: 'https://example.com/set.yaml'}");
  ASSERT_TRUE(p.ok()) << p.error().text();
  auto& fetched = dynamic_cast<RuleSetProvider&>(**p);
  EXPECT_EQ(fetched.Path(), home_.Path() + "/rules/f2ddaf87456aecace5943cc3bfd531f5");
  const auto json = JsonOf(**p);
  EXPECT_EQ(json["format"], "YamlRule");
  EXPECT_EQ(json["vehicleType"], "HTTP");
  EXPECT_EQ(json["updatedAt"], "0001-01-01T00:00:00Z");
  EXPECT_EQ(json["ruleCount"], 0);
  EXPECT_FALSE(json.contains("payload"));
}

TEST_F(RuleProviderTest, InlineProvider) {
  auto p = Parse("in", "{type: inline, behavior: domain, payload: ['+.a.example', b.example]}");
  ASSERT_TRUE(p.ok());
  EXPECT_TRUE(MatchesHost(**p, "c.a.example"));
  EXPECT_TRUE(MatchesHost(**p, "b.example"));
  EXPECT_FALSE(MatchesHost(**p, "c.example"));
  const auto before = JsonOf(**p);
  std::vector<std::string> keys;
  for (auto it = before.begin(); it != before.end(); ++it)
    keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"behavior", "format", "name", "ruleCount", "type",
                                            "vehicleType", "updatedAt", "payload"}));
  EXPECT_EQ(before["format"], "");
  EXPECT_EQ(before["vehicleType"], "Inline");
  EXPECT_EQ(before["ruleCount"], 2);
  EXPECT_EQ(before["payload"], nlohmann::ordered_json::array({"+.a.example", "b.example"}));
  // An Error converts to true when it holds a failure, so EXPECT_FALSE on a task result means
  // success. Update has to leave the count and the matches of an inline provider as they were.
  EXPECT_FALSE(RunProviderTask((*p)->Update()));
  const auto after = JsonOf(**p);
  EXPECT_EQ(after["ruleCount"], 2);
  EXPECT_TRUE(MatchesHost(**p, "b.example"));
}

// The payload option serves until the first load and is then replaced, not merged: after Initial,
// payload.example no longer matches.
TEST_F(RuleProviderTest, FileProviderUsesItsPayloadUntilTheFileIsRead) {
  home_.Write("set.txt", "file.example\n");
  auto p = Parse("f",
                 "{type: file, behavior: domain, format: text, path: set.txt, "
                 "payload: [payload.example]}");
  ASSERT_TRUE(p.ok()) << p.error().text();
  EXPECT_TRUE(MatchesHost(**p, "payload.example"));
  EXPECT_EQ((*p)->Count(), 1);
  EXPECT_FALSE(RunProviderTask((*p)->Initial()));
  EXPECT_TRUE(MatchesHost(**p, "file.example"));
  EXPECT_FALSE(MatchesHost(**p, "payload.example"));
  EXPECT_NE(JsonOf(**p)["updatedAt"], "0001-01-01T00:00:00Z");
  dynamic_cast<RuleSetProvider&>(**p).Close();
}

// RulesParse resets the strategy it is given before reading, so kept.example can survive a bad
// update only if the provider does not fill the set in service. The disk follows the same rule:
// refused content must not reach the file, while accepted content replaces both the set and the
// file.
TEST_F(RuleProviderTest, AFailedLoadKeepsTheSetAndTheFile) {
  home_.Write("set.yaml", "payload:\n  - kept.example\n");
  auto p = Parse("f", "{type: file, behavior: domain, path: set.yaml}");
  ASSERT_TRUE(p.ok());
  ASSERT_FALSE(RunProviderTask((*p)->Initial()));
  auto& fetched = dynamic_cast<RuleSetProvider&>(**p);
  Error err = fetched.SideUpdate("<html>oops</html>\n");
  ASSERT_TRUE(err);
  EXPECT_EQ(err.text(), "file must have a `payload` field");
  EXPECT_TRUE(MatchesHost(**p, "kept.example"));
  EXPECT_EQ(home_.Read("set.yaml"), "payload:\n  - kept.example\n");
  EXPECT_FALSE(fetched.SideUpdate("payload:\n  - new.example\n"));
  EXPECT_TRUE(MatchesHost(**p, "new.example"));
  EXPECT_EQ(home_.Read("set.yaml"), "payload:\n  - new.example\n");
  fetched.Close();
}

// The refusal rests on the first line that is neither blank nor a comment: it starts with '<', so
// nothing of the page is inserted.
TEST_F(RuleProviderTest, ATextProviderGivenAPortalPageKeepsItsSet) {
  home_.Write("set.txt", "kept.example\n");
  auto p = Parse("t", "{type: file, behavior: domain, format: text, path: set.txt}");
  ASSERT_TRUE(p.ok()) << p.error().text();
  ASSERT_FALSE(RunProviderTask((*p)->Initial()));
  auto& fetched = dynamic_cast<RuleSetProvider&>(**p);
  Error err = fetched.SideUpdate("<html><body>Sign in to continue</body></html>\n");
  ASSERT_TRUE(err);
  EXPECT_EQ(err.text(), "content is a markup page, not a rule list");
  EXPECT_TRUE(MatchesHost(**p, "kept.example"));
  EXPECT_EQ((*p)->Count(), 1);
  EXPECT_EQ(home_.Read("set.txt"), "kept.example\n");
  fetched.Close();
}

// The 2 in the raw header is the value for classical content, so header and provider agree and the
// failure is not a mismatch between them: classical rules cannot be loaded from TRS at all.
TEST_F(RuleProviderTest, ClassicalTrsProviderFailsEveryLoad) {
  home_.Write("set.trs", testing::Zstd(testing::TrsRaw(2, 0, "")));
  auto p = Parse("c", "{type: file, behavior: classical, format: trs, path: set.trs}");
  ASSERT_TRUE(p.ok());
  Error err = RunProviderTask((*p)->Initial());
  ASSERT_TRUE(err);
  EXPECT_EQ(err.text(), "invalid format");
  dynamic_cast<RuleSetProvider&>(**p).Close();
}

// A tunnel that only carries the rule-update subscribers.
class UpdateOnlyTunnel final : public constant::provider::Tunnel {
 public:
  std::map<std::string, std::shared_ptr<constant::provider::ProxyProvider>> Providers()
      const override {
    return {};
  }
  std::map<std::string, ProviderPtr> RuleProviders() const override { return {}; }
  tarsel::common::utils::Callback<ProviderPtr>& RuleUpdateCallback() override { return updates; }
  // RuleUpdateCallback returns this field by reference, so a listener the test registers here is
  // one the provider reaches; a returned copy would miss it.
  tarsel::common::utils::Callback<ProviderPtr> updates;
};

TEST_F(RuleProviderTest, EveryNewContentIsAnnouncedButAFailedLoadIsNot) {
  home_.Write("set.yaml", "payload:\n  - a.example\n");
  auto tunnel = std::make_shared<UpdateOnlyTunnel>();
  // Atomic because the announcement may arrive on another thread after SideUpdate has returned;
  // wait_for polls for the same reason.
  std::atomic<int> announced{0};
  auto registration = tunnel->updates.Register([&announced](const ProviderPtr& p) {
    if (p->Name() == "watched") ++announced;
  });
  auto provider =
      NewRuleSetProvider("watched", constant::provider::RuleBehavior::Domain, RuleFormat::YamlRule,
                         std::chrono::seconds(0),
                         std::make_shared<component::resource::FileVehicle>(home_.File("set.yaml")),
                         ParseRule, {}, tunnel);
  // Polls at most 500 times with 10 ms between, about five seconds, and stops early once n is
  // reached. Returning the count instead of a bool lets a double announcement show up as 2 where 1
  // is expected.
  auto wait_for = [&](int n) {
    for (int i = 0; i < 500 && announced.load() < n; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return announced.load();
  };
  EXPECT_FALSE(provider->SideUpdate("payload:\n  - b.example\n"));
  EXPECT_EQ(wait_for(1), 1);
  EXPECT_TRUE(provider->SideUpdate("<html></html>\n"));
  // An announcement that must not come cannot be waited for, so it is given 200 ms to appear. The
  // pause would also reveal a late second call from the first update.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(announced.load(), 1);
  registration->Close();
  provider->Close();
}

class RuleSetRuleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto ip = Parse("ips", "{type: inline, behavior: ipcidr, payload: [10.0.0.0/8]}");
    auto domains = Parse("names", "{type: inline, behavior: domain, payload: [a.example]}");
    ASSERT_TRUE(ip.ok() && domains.ok());
    providers_["ips"] = *ip;
    providers_["names"] = *domains;
    // The lookup captures this and reads providers_, so TearDown has to clear it; left in place,
    // it would reach into a destroyed fixture. An unknown name yields null.
    SetTunnel([this](const std::string& name) -> ProviderPtr {
      auto it = providers_.find(name);
      return it == providers_.end() ? nullptr : it->second;
    });
  }
  void TearDown() override { SetTunnel(nullptr); }

  std::map<std::string, ProviderPtr> providers_;
};

TEST_F(RuleSetRuleTest, SourceRuleTestsTheSourceAndLeavesTheMetadataAsItWas) {
  auto rule = NewRuleSet("ips", "DIRECT", true, true);
  constant::Metadata m{};
  m.SrcIP = boost::asio::ip::make_address("10.1.1.1");
  m.DstIP = boost::asio::ip::make_address("203.0.113.9");
  m.SrcPort = 5000;
  m.DstPort = 443;
  m.SrcIPASN = "src asn";
  m.DstGeoIP = std::make_shared<std::vector<std::string>>(std::vector<std::string>{"us"});
  const std::string before = m.String() + m.SourceDetail();
  bool resolved = false;
  constant::RuleMatchHelper helper;
  helper.ResolveIP = [&] { resolved = true; };
  EXPECT_EQ(rule->Match(m, helper), std::make_pair(true, std::string("DIRECT")));
  EXPECT_FALSE(resolved);
  EXPECT_EQ(m.String() + m.SourceDetail(), before);
  EXPECT_EQ(m.SrcIPASN, "src asn");
  // A DstGeoIP still set beside a SrcGeoIP still null would expose the two sides having been
  // exchanged for the match and not put back.
  ASSERT_TRUE(m.DstGeoIP && !m.SrcGeoIP);
  EXPECT_EQ(m.SrcPort, 5000);
  EXPECT_FALSE(NewRuleSet("ips", "DIRECT", false, true)->Match(m, helper).first);
}

TEST_F(RuleSetRuleTest, NoResolveLeavesAHostOnlyConnectionUnmatched) {
  constant::Metadata m{};
  m.Host = "x.example";
  int resolved = 0;
  constant::RuleMatchHelper helper;
  helper.ResolveIP = [&] {
    ++resolved;
    m.DstIP = boost::asio::ip::make_address("10.0.0.7");
  };
  EXPECT_FALSE(NewRuleSet("ips", "DIRECT", false, true)->Match(m, helper).first);
  EXPECT_EQ(resolved, 0);
  EXPECT_TRUE(NewRuleSet("ips", "DIRECT", false, false)->Match(m, helper).first);
  EXPECT_EQ(resolved, 1);
}

TEST_F(RuleSetRuleTest, FormsAndMissingProviders) {
  auto names = NewRuleSet("names", "PROXY", false, false);
  EXPECT_EQ(names->Payload(), "names");
  EXPECT_EQ(names->ProviderNames(), std::vector<std::string>{"names"});
  EXPECT_EQ(names->RuleType(), constant::RuleType::RuleSet);
  EXPECT_TRUE(names->MatchDomain("a.example"));
  EXPECT_FALSE(names->MatchDomain("b.example"));
  EXPECT_TRUE(
      NewRuleSet("ips", "", false, false)->MatchIp(boost::asio::ip::make_address("10.2.2.2")));
  constant::Metadata m{};
  m.Host = "a.example";
  // The host is in the names set, so the missing provider alone explains the result: a null from
  // the lookup means no match, not a failure.
  EXPECT_FALSE(NewRuleSet("gone", "PROXY", false, false)->Match(m, {}).first);
  EXPECT_TRUE(NewDomainRuleSetMatcher(providers_["names"])->MatchDomain("a.example"));
  EXPECT_FALSE(
      NewIPRuleSetMatcher(providers_["ips"])->MatchIp(boost::asio::ip::make_address("11.0.0.1")));
}

// One 100k-domain set written as a text, a YAML and a TRS file: three file providers behind
// RULE-SET rules give the same answer for every name.
TEST_F(RuleProviderTest, OneLargeSetAnswersAlikeThroughRuleSetInEveryForm) {
  std::string text, yaml = "payload:\n";
  component::trie::DomainSetBuilder builder;
  for (int i = 0; i < 100000; ++i) {
    // Every third name gets the "+." prefix. The product fits an int (99999 * 7919 = 791892081),
    // and since 7919 and 100003 share no factor the 100000 remainders all differ, which gives
    // distinct names in scrambled order: i = 1 makes d7919.z1.example.
    const std::string p = (i % 3 == 0 ? "+." : "") + std::string("d") +
                          std::to_string(i * 7919 % 100003) + ".z" + std::to_string(i % 97) +
                          ".example";
    text += p + "\n";
    yaml += "  - '" + p + "'\n";
    ASSERT_FALSE(builder.Insert(p)) << p;
  }
  home_.Write("set.txt", text);
  home_.Write("set.yaml", yaml);
  // The TRS count is a header field set by hand here, so for this form the Count check below
  // confirms the header and the lookups confirm the body.
  home_.Write("set.trs", testing::Zstd(testing::TrsRaw(
                             0, 100000, testing::DomainSetBinary(*builder.Build()))));
  std::map<std::string, ProviderPtr> providers;
  for (const auto& [name, format, path] : {std::tuple{"text", "text", "set.txt"},
                                           {"yaml", "yaml", "set.yaml"},
                                           {"trs", "trs", "set.trs"}}) {
    auto p = Parse(name, std::string("{type: file, behavior: domain, format: ") + format +
                             ", path: " + path + "}");
    ASSERT_TRUE(p.ok()) << p.error().text();
    Error err = RunProviderTask((*p)->Initial());
    ASSERT_FALSE(err) << name << ": " << err.text();
    EXPECT_EQ((*p)->Count(), 100000) << name;
    providers[name] = *p;
  }
  // Holds a reference to a local map, so the lookup is cleared again after the comparison, before
  // the map goes out of scope.
  SetTunnel([&providers](const std::string& name) -> ProviderPtr {
    auto it = providers.find(name);
    return it == providers.end() ? nullptr : it->second;
  });
  auto by_text = NewRuleSet("text", "A", false, true);
  auto by_yaml = NewRuleSet("yaml", "A", false, true);
  auto by_trs = NewRuleSet("trs", "A", false, true);
  int matched = 0;
  for (int i = 0; i < 3000; ++i) {
    constant::Metadata m{};
    // Odd i puts the label w. in front, which can match through a "+." entry only. i = 0 gives
    // d0.z0.example, covered by the first entry, +.d0.z0.example.
    m.Host = (i % 2 ? "w." : "") + std::string("d") + std::to_string(i * 31) + ".z" +
             std::to_string(i % 97) + ".example";
    const bool want = by_text->Match(m, {}).first;
    matched += want;
    EXPECT_EQ(by_yaml->Match(m, {}).first, want) << m.Host;
    EXPECT_EQ(by_trs->Match(m, {}).first, want) << m.Host;
  }
  // Three sets that match nothing would agree too; this rules that out.
  EXPECT_GT(matched, 0);
  SetTunnel(nullptr);
  for (auto& [name, p] : providers)
    dynamic_cast<RuleSetProvider&>(*p).Close();
}

}  // namespace
}  // namespace tarsel::rules::provider
