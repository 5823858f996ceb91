// The provider list format: what a content must hold, which entries the filters keep and in
// which order, and what the provider's settings and overrides do to them.
#include <gtest/gtest.h>
#include <unistd.h>

#include <boost/asio/io_context.hpp>
#include <filesystem>
#include <nlohmann/json.hpp>

#include "adapter/outbound/register.h"
#include "adapter/provider/parse.h"
#include "adapter/provider/proxies_parser.h"
#include "adapter/provider/proxy_set_provider.h"
#include "adapter/provider/subscription_info.h"
#include "common/net/conn/run_for_test.h"
#include "constant/path.h"
#include "support/peer_process.h"
#include "support/temp_dir.h"

namespace tarsel::adapter::provider {
namespace {

using common::structure::Value;

// Gives one flow-style list item, indented to stand under a "proxies:" or "payload:" key. Server
// and port are fixed, so entries differ by name and type alone. The name goes into double quotes
// unescaped, so it must hold no quote or backslash.
std::string Socks(const std::string& name, const std::string& type = "socks5") {
  return "  - {name: \"" + name + "\", type: " + type + ", server: 127.0.0.1, port: 1080}\n";
}

std::vector<std::string> Names(const ProxyList& list) {
  std::vector<std::string> out;
  for (const auto& p : list)
    out.push_back(p->Name());
  return out;
}

// Builds a parser from the options and runs it once over the content. An error from building it (a
// bad pattern or key) and an error in the content come back the same way, so the tests tell them
// apart by the error text.
Result<ProxyList> Parse(const std::string& content, ProxiesParserOptions options = {}) {
  // Done on every call so that each test can run alone or in any order; RegisterProxyTypes must
  // therefore bear being repeated.
  adapter::outbound::RegisterProxyTypes();
  if (options.Name.empty()) options.Name = "sub";
  auto parser = NewProxiesParser(std::move(options));
  if (!parser.ok()) return parser.error();
  return (*parser)(content);
}

// Positional shorthand for the three selection settings: Opts("^HK", "2$") keeps the names that
// start with HK and drops those ending in 2. The other options keep their defaults.
ProxiesParserOptions Opts(std::string filter, std::string exclude = "", std::string types = "") {
  ProxiesParserOptions o;
  o.Filter = std::move(filter);
  o.ExcludeFilter = std::move(exclude);
  o.ExcludeType = std::move(types);
  return o;
}

// The value is taken without a check, so this is for text known to be valid YAML, not for content
// that should fail.
Value Yaml(const std::string& text) {
  return common::structure::FromYAML(text).value();
}

TEST(ProxiesParser, FiltersExclusionsAndDuplicates) {
  // JP and HK alternate so that content order and pattern order differ; with the HK entries first,
  // the first case would pass without any regrouping.
  const std::string four = "proxies:\n" + Socks("JP1") + Socks("HK1") + Socks("JP2") + Socks("HK2");
  struct Case {
    std::string label;
    std::string content;
    ProxiesParserOptions options;
    std::vector<std::string> names;
  };
  // Each pattern is one pass over the content, in the order written. "1`^HK" takes JP1 and HK1
  // first; its second pass matches HK1 and HK2 but adds only HK2. In the type case, a and b go by
  // the exclude list, d goes for having no type, and the socks5 entry c is left.
  const std::vector<Case> cases = {
      {"patterns group the result in their order",
       four,
       Opts("^HK`^JP"),
       {"HK1", "HK2", "JP1", "JP2"}},
      {"a name matched by two patterns is taken once", four, Opts("1`^HK"), {"JP1", "HK1", "HK2"}},
      {"no filter keeps content order", four, {}, {"JP1", "HK1", "JP2", "HK2"}},
      {"exclude filter wins over the filter", four, Opts("^HK", "2$"), {"HK1"}},
      {"types excluded ignoring case; entries without type dropped",
       "proxies:\n" + Socks("a", "VMESS") + Socks("b", "trojan") + Socks("c") +
           "  - {name: d, server: 127.0.0.1, port: 1}\n",
       Opts("", "", "vmess|Trojan"),
       {"c"}},
      {"the first of two equal names wins",
       "proxies:\n" + Socks("A") + Socks("A", "http"),
       {},
       {"A"}},
      {"entries without a text name are skipped",
       "proxies:\n" + Socks("x") + "  - {name: [1], type: socks5, server: h, port: 1}\n",
       {},
       {"x"}},
  };
  for (const Case& c : cases) {
    auto list = Parse(c.content, c.options);
    // Stops the test on failure, because the list may be read only after a successful parse.
    ASSERT_TRUE(list.ok()) << c.label << ": " << list.error().text();
    EXPECT_EQ(Names(*list), c.names) << c.label;
  }
}

// Three share links; the second asks for obfuscation and gives no password.
const std::string kBadSecondLink =
    "ss://aes-128-gcm:pw@127.0.0.1:8388#HK\n"
    "hysteria2://auth@127.0.0.1:443/?obfs=salamander#SG\n"
    "socks://dXNlcjpwYXNz@127.0.0.1:1080#JP\n";

TEST(ProxiesParser, ContentErrors) {
  struct Case {
    std::string content;
    ProxiesParserOptions options;
    std::string error;  // a prefix of the error text
  };
  // A `proxies` key without a value counts as missing, while an empty list counts as present but
  // without proxies. Entry numbers start at 0 and follow the position in the content: b, which
  // lacks a server, is the second entry and so proxy 1. The SG link matches only the third pattern
  // of "HK`JP`SG", yet it is still reported as proxy 1.
  const std::vector<Case> cases = {
      {"port: 7890\n", {}, "file must have a `proxies` field"},
      {"proxies:\n", {}, "file must have a `proxies` field"},
      {"", {}, "file must have a `proxies` field"},
      {"proxies: []\n", {}, "file doesn't have any proxy"},
      {"proxies:\n" + Socks("JP1"), Opts("^HK"),
       "doesn't match any proxy, please check your filter"},
      {"proxies:\n" + Socks("a") + "  - {name: b, type: socks5, port: 1}\n", {}, "proxy 1 error: "},
      // A share link the proxy parser refuses fails the whole content too, however many good
      // links come before or after it, with one pass (entries built as they are converted) or
      // several (filter patterns).
      {kBadSecondLink, {}, "proxy 1 error: missing obfs password"},
      {kBadSecondLink, Opts("HK`JP`SG"), "proxy 1 error: missing obfs password"},
      // Neither a proxy list nor share links: both reasons, the YAML one first.
      {"<html><body>Sign in</body></html>", {}, "yaml: "},
  };
  for (const Case& c : cases) {
    auto list = Parse(c.content, c.options);
    ASSERT_FALSE(list.ok()) << c.content;
    // Only as many characters as the case gives are compared, so the rest of the message may vary.
    // A message shorter than the prefix still fails.
    EXPECT_EQ(list.error().text().substr(0, c.error.size()), c.error) << c.content;
  }
  auto html = Parse("<html><body>Sign in</body></html>");
  // The table checked only how this message starts; the reason from the share link reader must
  // follow the YAML one.
  EXPECT_NE(html.error().text().find(", convert v2ray subscribe error"), std::string::npos)
      << html.error().text();

  // An unclosed group is refused when the parser is built, before the content is looked at;
  // otherwise the empty content would give the missing-field error.
  EXPECT_EQ(Parse("", Opts("(")).error().text().rfind("invalid filter regex: ", 0), 0u);
  // Both patterns are invalid here and the exclude filter is the one reported, which fixes the
  // order of the two checks.
  EXPECT_EQ(Parse("", Opts("(", "[")).error().text().rfind("invalid excludeFilter regex: ", 0), 0u);
}

// Base64 content is known to be one YAML text without being read as YAML; the answer must be
// what reading it gives. These decode to no share link, so both reasons show.
TEST(ProxiesParser, Base64WithoutLinksFailsAsAYamlTextWould) {
  const std::vector<std::string> texts = {
      "bm8gbGlua3MgaW4gdGhpcyBzdWJzY3JpcHRpb24K",
      // Wrapped, with CRLF line ends and padding.
      "bm8gbGlua3MgaW4gdGhpcyBzdWJzY3JpcHRpb24sIG5vdCBldmVuIGFmdGVyIGEgbG9uZyBsaW5l\r\n"
      "IHRoYXQgd3JhcHM=\r\n",
      "+/+/+/+/+/+/+/+/QUJD",
  };
  for (const std::string& text : texts) {
    // First the premise: the YAML reader takes each text as one string. Line breaks inside an
    // unquoted YAML string are folded, so the wrapped text is a single string too.
    Result<Value> doc = common::structure::FromYAML(text);
    ASSERT_TRUE(doc.ok()) << text;
    EXPECT_EQ(doc->kind(), Value::Kind::String) << text;
    auto list = Parse(text);
    ASSERT_FALSE(list.ok()) << text;
    // The whole message is compared, because its words "cannot unmarshal string" must agree with
    // the kind the YAML reader found above.
    EXPECT_EQ(list.error().text(),
              "yaml: cannot unmarshal string into a proxy list, convert v2ray subscribe error: "
              "format invalid")
        << text;
  }
}

TEST(ProxiesParser, ShareLinksPlainAndBase64) {
  // The part after # is the name and is percent-decoded, so HK%201 becomes "HK 1", which the
  // pattern HK still matches.
  const std::string links =
      "ss://aes-128-gcm:pw@127.0.0.1:8388#HK%201\nsocks://dXNlcjpwYXNz@127.0.0.1:1080#JP\n";
  // Base64 of the same lines.
  const std::string encoded =
      "c3M6Ly9hZXMtMTI4LWdjbTpwd0AxMjcuMC4wLjE6ODM4OCNISyUyMDEKc29ja3M6Ly9kWE5sY2pwd1lYTnpAMTI3"
      "LjAuMC4xOjEwODAjSlAK";
  // Without a filter each entry is built as its line is converted; with two patterns the
  // entries are converted first and gone through twice. Both give the same proxies.
  for (const char* filter : {"", "HK`JP"}) {
    // Two filters times two contents give four runs that must agree. HK comes before JP both in
    // the content and in the patterns, so one expected list serves them all.
    for (const std::string& content : {links, encoded}) {
      auto list = Parse(content, Opts(filter));
      ASSERT_TRUE(list.ok()) << list.error().text();
      EXPECT_EQ(Names(*list), (std::vector<std::string>{"HK 1", "JP"})) << filter;
      // The types show that each name stayed with the link it came from.
      EXPECT_EQ((*list)[0]->Type(), constant::AdapterType::Shadowsocks);
      EXPECT_EQ((*list)[1]->Type(), constant::AdapterType::Socks5);
    }
  }
}

// Keys and content made by Debian's age tools.
TEST(ProxiesParser, AgeArmouredContentNeedsTheProvidersKey) {
  // The input is made by the real age program, so a machine without it skips the test rather than
  // failing it.
  if (nerovik::testing::FindProgram("age").empty()) GTEST_SKIP() << "age not installed";
  nerovik::testing::TempDir dir{"nv-provider-age"};
  const std::string plain = "proxies:\n" + Socks("HK1");
  dir.Write("list.yaml", plain);
  nerovik::testing::Shell("age-keygen -o " + dir.File("key.txt") + " 2>/dev/null");
  // A second key, valid in itself but not a recipient of the file, for the wrong-key case below.
  nerovik::testing::Shell("age-keygen -o " + dir.File("other.txt") + " 2>/dev/null");
  // -a writes the armoured text form; -e with -i encrypts to the recipient that belongs to the
  // identity file, so the public key need not be picked out of it.
  nerovik::testing::Shell("age -a -e -i " + dir.File("key.txt") + " -o " + dir.File("list.age") +
                          " " + dir.File("list.yaml"));
  const std::string armoured = dir.Read("list.age");
  ASSERT_EQ(armoured.rfind("-----BEGIN AGE ENCRYPTED FILE-----", 0), 0u);
  // The whole key file is passed on, including the comment lines age-keygen writes above the key,
  // so the option must accept such a file as it is.
  const std::string key = dir.Read("key.txt");

  ProxiesParserOptions with_key;
  with_key.AgeSecretKey = key;
  auto decrypted = Parse(armoured, with_key);
  ASSERT_TRUE(decrypted.ok()) << decrypted.error().text();
  EXPECT_EQ(Names(*decrypted), std::vector<std::string>{"HK1"});
  // Plain content passes with a key too.
  EXPECT_TRUE(Parse(plain, with_key).ok());

  // Armoured content without a key must be reported as a decryption failure, not handed to the
  // YAML and share link readers, whose errors would not point to the key.
  auto without = Parse(armoured);
  ASSERT_FALSE(without.ok());
  EXPECT_EQ(without.error().text().rfind("decrypt config error: ", 0), 0u);
  ProxiesParserOptions other_key;
  other_key.AgeSecretKey = dir.Read("other.txt");
  auto wrong = Parse(armoured, other_key);
  ASSERT_FALSE(wrong.ok());
  EXPECT_EQ(wrong.error().text(),
            "decrypt config error: no identity matched any of the recipients");

  ProxiesParserOptions bad_key;
  bad_key.AgeSecretKey = "AGE-SECRET-KEY-1NOTAKEY";
  // The content is plain and parses with a good key, so this refusal comes from building the
  // parser: a malformed key shows up at once, not at the first encrypted content.
  auto refused = Parse(plain, bad_key);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().text().rfind("invalid age-secret-key: ", 0), 0u);
  EXPECT_EQ(refused.error().text().find("NOTAKEY"), std::string::npos);
}

// The home directory is one setting for the whole process, and provider paths are checked against
// it. Each test gets its own and puts the old one back, so that later tests do not depend on it.
class ProviderEntryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    adapter::outbound::RegisterProxyTypes();
    previous_home_ = constant::GetPath().HomeDir();
    // Home is a subdirectory of the temporary directory, which leaves room beside it for paths
    // that are outside home yet still the test's own.
    std::filesystem::create_directories(home_.File("home"));
    constant::SetHomeDir(home_.File("home"));
  }
  // Runs before the members are destroyed, so the old home is back in place before home_ goes
  // away.
  void TearDown() override { constant::SetHomeDir(previous_home_); }

  Result<std::shared_ptr<constant::provider::ProxyProvider>> ParseEntry(const std::string& yaml) {
    return ParseProxyProvider("sub", Yaml(yaml), nullptr);
  }

  nerovik::testing::TempDir home_{"nv-provider-entry"};
  std::string previous_home_;
};

TEST_F(ProviderEntryTest, InlineEntriesCarryDialerProxyAndOverridesOncePerEntry) {
  const std::string payload =
      "payload:\n" + Socks("JP1") + Socks("HK1") + Socks("JP2") + Socks("HK2");
  // The prefix renames HK1 to JP-HK1 in the first pass; the second pass does not take it again.
  auto renamed = ParseEntry(
      "type: inline\nfilter: \"^HK`^JP\"\noverride:\n  additional-prefix: "
      "JP-\n" +
      payload);
  ASSERT_TRUE(renamed.ok()) << renamed.error().text();
  EXPECT_EQ(Names((*renamed)->Proxies()),
            (std::vector<std::string>{"JP-HK1", "JP-HK2", "JP-JP1", "JP-JP2"}));

  auto relayed = ParseEntry("type: inline\ndialer-proxy: relay\n" + payload);
  ASSERT_TRUE(relayed.ok()) << relayed.error().text();
  for (const auto& p : (*relayed)->Proxies()) {
    // The payload sets no dialer-proxy, so the value can only come from the provider entry. A
    // proxy without the field gives the default here and fails the comparison instead of throwing.
    const auto json = nlohmann::json::parse(p->MarshalJSON());
    EXPECT_EQ(json.value("dialer-proxy", ""), "relay") << json.dump();
  }
}

TEST_F(ProviderEntryTest, EntryErrors) {
  std::filesystem::create_directories(home_.File("outside"));
  std::filesystem::create_symlink(home_.File("outside"), home_.File("home/link"));
  struct Case {
    std::string yaml;
    std::string error;  // a prefix
  };
  // The quotes before "has unset fields" hold the place in the entry: empty for the entry itself,
  // 'health-check' for the nested mapping. Type names are case-sensitive, so File is not file. A
  // relative path starts at home, so ../outside/x.yaml leads to the directory beside it, and the
  // copy of an http provider is held to the same limit as a file.
  const std::vector<Case> cases = {
      {"path: x.yaml\n", "'' has unset fields: type"},
      {"type: File\npath: x.yaml\n", "unsupport vehicle type: File"},
      {"type: file\npath: " + home_.File("outside/x.yaml") + "\n",
       "path is not subpath of home directory or SAFE_PATHS: " + home_.File("outside/x.yaml") +
           " \n allowed paths: [" + home_.File("home")},
      // A link inside home that points out of it is outside too.
      {"type: file\npath: link/x.yaml\n", "path is not subpath of home directory"},
      {"type: http\nurl: http://127.0.0.1/sub\npath: ../outside/x.yaml\n",
       "path is not subpath of home directory"},
      {"type: inline\npayload: []\n", "file doesn't have any proxy"},
      {"type: inline\nhealth-check: {url: http://x/}\npayload:\n" + Socks("a"),
       "'health-check' has unset fields: enable"},
  };
  for (const Case& c : cases) {
    auto provider = ParseEntry(c.yaml);
    ASSERT_FALSE(provider.ok()) << c.yaml;
    EXPECT_EQ(provider.error().text().substr(0, c.error.size()), c.error) << c.yaml;
  }
}

TEST_F(ProviderEntryTest, HttpCopyPathAndJsonForms) {
  // Parsing only builds the provider. Initial is not called, so no list is loaded, and the JSON
  // below shows no proxies and the zero time.
  auto http = ParseEntry(
      "type: http\nurl: http://127.0.0.1:1/sub\ninterval: 3600\nhealth-check: {enable: true, "
      "url: http://127.0.0.1:1/generate_204, expected-status: 204}\n");
  ASSERT_TRUE(http.ok()) << http.error().text();
  auto* set = dynamic_cast<ProxySetProvider*>(http->get());
  ASSERT_NE(set, nullptr);
  // MD5 of "http://127.0.0.1:1/sub"
  EXPECT_EQ(set->Path(), constant::GetPath().GetPathByHash("proxies", "http://127.0.0.1:1/sub"));
  EXPECT_EQ(set->Path().rfind(home_.File("home/proxies/"), 0), 0u);
  // Compared as text rather than as parsed JSON, so the order of the keys is fixed too. With no
  // subscription info received, its key is left out.
  EXPECT_EQ(set->MarshalJSON(),
            R"({"name":"sub","type":"Proxy","vehicleType":"HTTP","proxies":[],)"
            R"("testUrl":"http://127.0.0.1:1/generate_204","expectedStatus":"204",)"
            R"("updatedAt":"0001-01-01T00:00:00Z"})");

  auto inline_provider = ParseEntry("type: inline\npayload:\n" + Socks("a"));
  ASSERT_TRUE(inline_provider.ok());
  auto json = nlohmann::ordered_json::parse(
      dynamic_cast<InlineProvider*>(inline_provider->get())->MarshalJSON());
  EXPECT_EQ(json["vehicleType"], "Inline");
  EXPECT_EQ(json["expectedStatus"], "*");
  EXPECT_EQ(json["proxies"].size(), 1u);
  EXPECT_FALSE(json.contains("subscriptionInfo"));
  // An inline list is complete once the provider is made, so its update time is that moment and
  // not the zero time.
  EXPECT_NE(json["updatedAt"], "0001-01-01T00:00:00Z");
}

TEST(SubscriptionInfo, Fields) {
  struct Case {
    std::string text;
    SubscriptionInfo info;
  };
  // Keys ignore case and surrounding spaces, and numbers are read as decimals and cut toward zero:
  // 1.5e3 gives 1500 and -2.9 gives -2, not -3. A value that is no number leaves its field at 0
  // without stopping the rest, a repeated key keeps its last value, and unknown or valueless parts
  // are ignored.
  const Case cases[] = {
      {"upload=1024; download=2048; total=10737418240; expire=1700000000",
       {1024, 2048, 10737418240, 1700000000}},
      {"Upload = 1.5e3", {1500, 0, 0, 0}},
      {"total=abc; upload=7", {7, 0, 0, 0}},
      {"upload=1;upload=2;other=x;novalue", {2, 0, 0, 0}},
      {"download=-2.9", {0, -2, 0, 0}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(NewSubscriptionInfo(c.text), c.info) << c.text;
  nlohmann::ordered_json j = SubscriptionInfo{1, 2, 3, 4};
  EXPECT_EQ(j.dump(), R"({"Upload":1,"Download":2,"Total":3,"Expire":4})");
}

}  // namespace
}  // namespace tarsel::adapter::provider
