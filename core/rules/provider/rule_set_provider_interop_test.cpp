// Rule providers downloading from nginx: where the copy lands, and that a bad download (an
// error status, a damaged or foreign TRS file, an HTML page for YAML) changes neither the set
// nor the copy.
#include <openssl/evp.h>
#include <boost/asio/io_context.hpp>
#include <filesystem>
#include <fstream>
#include <optional>

#include <gtest/gtest.h>

#include "common/net/conn/run_for_test.h"
#include "common/structure/value.h"
#include "constant/path.h"
#include "rules/parser.h"
#include "rules/provider/parse.h"
#include "rules/provider/rule_set_provider.h"
#include "rules/provider/trs_test_writer.h"
#include "support/nginx_server.h"
#include "support/peer_process.h"
#include "support/temp_dir.h"

namespace tarsel::rules::provider {
namespace {

using nerovik::testing::NginxOptions;
using nerovik::testing::NginxServer;
using nerovik::testing::TempDir;

// Gives the lowercase hex MD5 of the text, which the test uses to predict the file name of a local
// copy.
std::string Md5Hex(const std::string& text) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  EVP_Digest(text.data(), text.size(), digest, &n, EVP_md5(), nullptr);
  static const char* hex = "0123456789abcdef";
  std::string out;
  for (unsigned int i = 0; i < n; ++i) {
    // High half first: the byte 0x3f becomes "3" and then "f", so the 16 bytes of an MD5 give 32
    // characters.
    out.push_back(hex[digest[i] >> 4]);
    out.push_back(hex[digest[i] & 15]);
  }
  return out;
}

// Reads in binary for an exact comparison. A file that cannot be opened reads as empty, so
// equality with non-empty content also proves that the copy exists.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

class HttpRuleProviderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (nerovik::testing::FindProgram("nginx").empty()) GTEST_SKIP() << "nginx not installed";
    std::filesystem::create_directories(dir_.File("www"));
    std::filesystem::create_directories(dir_.File("home"));
    nginx_.emplace(NginxOptions{.root = dir_.File("www")});
    ASSERT_TRUE(nginx_->Ready()) << nginx_->ErrorLog();
    // Saved before the change, for TearDown to restore.
    saved_home_ = constant::GetPath().HomeDir();
    constant::GetPath().SetHomeDir(dir_.File("home"));
  }
  void TearDown() override {
    // TearDown also runs after a skipped or failed SetUp; the saved value is then still empty and
    // there is nothing to restore.
    if (!saved_home_.empty()) constant::GetPath().SetHomeDir(saved_home_);
  }

  // Goes through ParseRuleProvider, so the configuration path is tested too. The entry has no
  // "path", which puts the copy under the home directory, and the null tunnel means that no update
  // is announced.
  std::shared_ptr<RuleSetProvider> Provider(const std::string& path, const std::string& format) {
    auto entry = tarsel::common::structure::FromYAML(
        "{type: http, behavior: domain, format: " + format + ", url: '" + nginx_->Url(path) + "'}");
    EXPECT_TRUE(entry.ok());
    auto p = ParseRuleProvider("remote", *entry, ParseRule, nullptr);
    EXPECT_TRUE(p.ok()) << p.error().text();
    return std::dynamic_pointer_cast<RuleSetProvider>(*p);
  }
  template <class T>
  T RunHttpTask(constant::Task<T> task) {
    boost::asio::io_context ioc;
    return tarsel::common::net::conn::RunTask(ioc, std::move(task));
  }
  static bool Has(RuleSetProvider& p, const std::string& host) {
    constant::Metadata m{};
    m.Host = host;
    return p.Match(m, {});
  }

  // Declared before nginx_ and so destroyed after it: the directory object outlives the server
  // that reads from it.
  TempDir dir_{"nv-http-rules"};
  std::optional<NginxServer> nginx_;
  std::string saved_home_;
};

// The behaviour is passed apart from the patterns and only written to the header, while the rule
// count is taken from the number of patterns.
std::string DomainTrs(uint8_t behavior, const std::vector<std::string>& patterns) {
  component::trie::DomainSetBuilder builder;
  for (const auto& p : patterns)
    (void)builder.Insert(p);
  return testing::Zstd(testing::TrsRaw(behavior, static_cast<int64_t>(patterns.size()),
                                       testing::DomainSetBinary(*builder.Build())));
}

TEST_F(HttpRuleProviderTest, BadDownloadsKeepTheTrsSetAndItsCopy) {
  const std::string good = DomainTrs(0, {"+.a.example", "b.example"});
  dir_.Write("www/set.trs", good);
  auto p = Provider("/set.trs", "trs");
  ASSERT_TRUE(p);
  const std::string copy = dir_.File("home") + "/rules/" + Md5Hex(nginx_->Url("/set.trs"));
  EXPECT_EQ(p->Path(), copy);
  Error first = RunHttpTask(p->Initial());
  ASSERT_FALSE(first) << first.text();
  // The copy holds the bytes as served, still compressed, not a re-encoded set.
  EXPECT_EQ(ReadFile(copy), good);
  EXPECT_TRUE(Has(*p, "x.a.example"));

  // A valid set of the other kind, so that its file is refused for its behaviour and not for
  // damage.
  auto other = component::cidr::NewIpCidrSet();
  ASSERT_FALSE(other->AddIpCidrForString("10.0.0.0/8"));
  ASSERT_FALSE(other->Merge());
  struct Case {
    const char* name;
    std::optional<std::string> served;  // none: the file is gone (404)
    std::string error;
  };
  const Case cases[] = {
      {"truncated", good.substr(0, good.size() - 9), ""},
      {"other behaviour", testing::Zstd(testing::TrsRaw(1, 1, testing::IpCidrSetBinary(*other))),
       "invalid behavior"},
      {"not found", std::nullopt, "404"},
  };
  // The cases share one provider, so each one also starts from the state that the failure before
  // it left behind.
  for (const auto& c : cases) {
    if (c.served) {
      dir_.Write("www/set.trs", *c.served);
    } else {
      std::filesystem::remove(dir_.File("www/set.trs"));
    }
    Error err = RunHttpTask(p->Update());
    ASSERT_TRUE(err) << c.name;
    EXPECT_NE(err.text().find(c.error), std::string::npos) << c.name << ": " << err.text();
    // Still covered by "+.a.example" from the first download.
    EXPECT_TRUE(Has(*p, "x.a.example")) << c.name;
    EXPECT_EQ(p->Count(), 2) << c.name;
    EXPECT_EQ(ReadFile(copy), good) << c.name;
  }
  p->Close();
}

TEST_F(HttpRuleProviderTest, AnHtmlPageServedForYamlKeepsTheSet) {
  const std::string good = "payload:\n  - kept.example\n";
  dir_.Write("www/set.yaml", good);
  auto p = Provider("/set.yaml", "yaml");
  ASSERT_TRUE(p);
  ASSERT_FALSE(RunHttpTask(p->Initial()));
  // The page arrives as an ordinary successful response, so only parsing the content can reject
  // it.
  dir_.Write("www/set.yaml", "<!DOCTYPE html>\n<html><body>Sign in</body></html>\n");
  Error err = RunHttpTask(p->Update());
  ASSERT_TRUE(err);
  // The exact text shows that the YAML payload check refused the page, and not the transfer.
  EXPECT_EQ(err.text(), "file must have a `payload` field");
  EXPECT_TRUE(Has(*p, "kept.example"));
  EXPECT_EQ(ReadFile(p->Path()), good);
  p->Close();
}

}  // namespace
}  // namespace tarsel::rules::provider
