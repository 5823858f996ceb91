#include "adapter/outbound/ssh.h"

#include <gtest/gtest.h>

#include <regex>
#include <set>

#include "adapter/outbound/register.h"
#include "adapter/parser.h"
#include "common/structure/value.h"
#include "constant/path.h"
#include "support/peer_process.h"
#include "support/temp_dir.h"

namespace tarsel::adapter::outbound {
namespace {

namespace nt = nerovik::testing;
namespace ssh = transport::ssh;

TEST(SshClientVersion, FollowsTheDraws) {
  struct Case {
    std::vector<int> draws;
    std::string want;
  };
  const Case cases[] = {
      {{1, 0}, "SSH-2.0-OpenSSH_8.0"},
      {{1, 8}, "SSH-2.0-OpenSSH_8.8"},
      {{0, 0}, "SSH-2.0-OpenSSH_7.0"},
      {{0, 9}, "SSH-2.0-OpenSSH_7.9"},
  };
  for (const auto& c : cases) {
    size_t next = 0;
    std::vector<int> bounds;
    const std::string got = SshClientVersion([&](int n) {
      bounds.push_back(n);
      return c.draws[next++];
    });
    EXPECT_EQ(got, c.want);
    EXPECT_EQ(bounds, (std::vector<int>{2, c.draws[0] != 0 ? 9 : 10})) << c.want;
  }
}

TEST(SshClientVersion, AdaptersDrawBothFamiliesAndOneDigit) {
  RegisterProxyTypes();
  const std::regex form(R"(SSH-2\.0-OpenSSH_(8\.[0-8]|7\.[0-9]))");
  std::set<char> families;
  for (int i = 0; i < 200; ++i) {
    SshOption o;
    o.Name = "s";
    o.Server = "127.0.0.1";
    o.Port = 22;
    o.UserName = "u";
    auto a = NewSsh(o);
    ASSERT_TRUE(a.ok()) << a.error().text();
    const std::string& v = (*a)->ClientVersion();
    ASSERT_TRUE(std::regex_match(v, form)) << v;
    families.insert(v[16]);
  }
  EXPECT_EQ(families, (std::set<char>{'7', '8'}));
}

// Keys made by ssh-keygen in the engine's home directory, and a cache file there.
class SshAdapterOptions : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    home_ = new nt::TempDir("nv-ssh-home");
    constant::SetHomeDir(home_->Path());
    outside_ = new nt::TempDir("nv-ssh-outside");
    auto keygen = [](const std::string& args, const std::string& file) {
      nt::Shell("ssh-keygen -q " + args + " -C test -f " + file + " </dev/null >/dev/null 2>&1");
    };
    keygen("-t ed25519 -N ''", home_->File("plain_ed25519"));
    keygen("-t ed25519 -N secret", home_->File("locked_ed25519"));
    keygen("-t ecdsa -m PEM -N secret", home_->File("locked_pem"));
    keygen("-t rsa -b 2048 -m PEM -N ''", home_->File("plain_pem"));
    keygen("-t ed25519 -N ''", outside_->File("elsewhere"));
  }
  static void TearDownTestSuite() {
    delete home_;
    delete outside_;
  }

  static Result<std::shared_ptr<Proxy>> Parse(const std::string& fields) {
    RegisterProxyTypes();
    auto entry = common::structure::FromJSON(
        R"({"name":"s","type":"ssh","server":"127.0.0.1","port":22,"username":"u")" + fields + "}");
    EXPECT_TRUE(entry.ok()) << fields;
    return ParseProxy(*entry);
  }

  static std::string Quoted(const std::string& text) {
    std::string out = "\"";
    for (char c : text) {
      if (c == '\n') {
        out += "\\n";
      } else {
        out += c;
      }
    }
    return out + "\"";
  }

  static nt::TempDir* home_;
  static nt::TempDir* outside_;
};
nt::TempDir* SshAdapterOptions::home_ = nullptr;
nt::TempDir* SshAdapterOptions::outside_ = nullptr;

TEST_F(SshAdapterOptions, KeysPathsAndPins) {
  const std::string pub = home_->Read("plain_ed25519.pub");
  const std::string pin = pub.substr(0, pub.find('\n'));
  const auto& paths = constant::GetPath();
  struct Case {
    std::string fields;
    std::string want;  // "" for success
  };
  const Case cases[] = {
      {R"(,"password":"p")", ""},
      {R"(,"private-key":"plain_ed25519")", ""},
      {R"(,"private-key":")" + home_->File("plain_pem") + R"(")", ""},
      {R"(,"private-key":)" + Quoted(home_->Read("plain_ed25519")), ""},
      {R"(,"private-key":"locked_ed25519","private-key-passphrase":"secret")", ""},
      {R"(,"private-key":"locked_ed25519")", "ssh: this private key is passphrase protected"},
      {R"(,"private-key":"locked_pem","private-key-passphrase":"secret")", ""},
      {R"(,"private-key":"locked_pem","private-key-passphrase":"wrong")",
       "x509: decryption password incorrect"},
      {R"(,"private-key":"locked_pem")", "ssh: this private key is passphrase protected"},
      {R"(,"private-key":"plain_ed25519.pub")", "ssh: no key found"},
      {R"(,"private-key":"missing")",
       "open " + home_->File("missing") + ": no such file or directory"},
      {R"(,"private-key":")" + outside_->File("elsewhere") + R"(")",
       paths.ErrNotSafePath(outside_->File("elsewhere")).text()},
      {R"(,"private-key":"../)" + outside_->Path().substr(outside_->Path().rfind('/') + 1) +
           R"(/elsewhere")",
       paths.ErrNotSafePath(outside_->File("elsewhere")).text()},
      {R"(,"host-key":[")" + pin + R"("])", ""},
      {R"(,"host-key":[")" + pin + R"(","not a key"])", "parse host key :not a key"},
      {R"(,"host-key-algorithms":["ssh-ed25519","rsa-sha2-256"])", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fields);
    auto proxy = Parse(c.fields);
    if (c.want.empty()) {
      EXPECT_TRUE(proxy.ok()) << proxy.error().text();
    } else {
      ASSERT_FALSE(proxy.ok());
      EXPECT_EQ(proxy.error().text(), c.want);
    }
  }
}

TEST_F(SshAdapterOptions, PinnedAndRememberedHostKeys) {
  auto key_of = [](const std::string& pub) { return *ssh::ParseAuthorizedKey(pub); };
  const ssh::HostKey first = key_of(home_->Read("plain_ed25519.pub"));
  const ssh::HostKey second = key_of(outside_->Read("elsewhere.pub"));
  const std::string mismatch =
      "host key mismatch, server send :ssh-ed25519 " +
      ssh::FormatHostKey(second).substr(std::string("ssh-ed25519 ").size());

  auto pinned = SshHostKeyCheck("10.0.0.1:22", {first});
  EXPECT_FALSE(pinned(first));
  EXPECT_EQ(pinned(second).text(), mismatch);
  auto either = SshHostKeyCheck("10.0.0.1:22", {second, first});
  EXPECT_FALSE(either(first));
  EXPECT_FALSE(either(second));

  // Without pins the first key seen for a server is kept; another server is apart.
  auto remembered = SshHostKeyCheck("10.0.0.2:2222", {});
  EXPECT_FALSE(remembered(first));
  EXPECT_FALSE(remembered(first));
  EXPECT_EQ(remembered(second).text(), mismatch);
  EXPECT_FALSE(SshHostKeyCheck("10.0.0.2:2223", {})(second));
  // A new adapter for the same server reads what the first remembered.
  EXPECT_EQ(SshHostKeyCheck("10.0.0.2:2222", {})(second).text(), mismatch);
}

}  // namespace
}  // namespace tarsel::adapter::outbound
