// The Hysteria2 listener's construction checks, its sockets, and which files the "file"
// masquerade may serve.
#include "listener/hysteria2/listener.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <boost/asio/io_context.hpp>
#include <filesystem>

#include "constant/path.h"
#include "listener/hysteria2/masquerade.h"
#include "support/temp_dir.h"

namespace tarsel::listener::hysteria2 {
namespace {

using nerovik::testing::TempDir;

TEST(Hysteria2Masquerade, ServesOnlyRegularFilesBeneathTheRoot) {
  TempDir dir{"hy2-masq"};
  const std::string root = dir.Path() + "/site";
  std::filesystem::create_directories(root + "/sub");
  dir.Write("site/index.html", "home");
  dir.Write("site/sub/page.txt", "page");
  dir.Write("secret.txt", "secret");
  ASSERT_EQ(symlink((dir.Path() + "/secret.txt").c_str(), (root + "/leak.txt").c_str()), 0);
  ASSERT_EQ(symlink(dir.Path().c_str(), (root + "/up").c_str()), 0);
  ASSERT_EQ(symlink((root + "/sub/page.txt").c_str(), (root + "/alias.txt").c_str()), 0);

  struct Case {
    const char* path;
    const char* want;  // file beneath the root, or "" for none
  };
  for (const Case& c : std::vector<Case>{
           {"/", "/index.html"},
           {"/sub/page.txt?x=1", "/sub/page.txt"},
           {"/alias.txt", "/sub/page.txt"},  // a link that stays inside
           {"/../secret.txt", ""},
           {"/sub/../../secret.txt", ""},
           {"/sub/..", ""},
           {"/leak.txt", ""},  // a link out of the root
           {"/up/secret.txt", ""},
           {"/missing.txt", ""},
           {"/sub", ""},  // a directory without index.html
       }) {
    auto got = MasqueradeFilePath(root, c.path);
    if (*c.want == '\0') {
      EXPECT_FALSE(got) << c.path << " gave " << got.value_or("");
    } else {
      ASSERT_TRUE(got) << c.path;
      EXPECT_EQ(*got, std::filesystem::canonical(root).string() + c.want) << c.path;
    }
  }
}

TEST(Hysteria2Listener, ConstructionChecks) {
  TempDir home{"hy2-home"};
  constant::SetHomeDir(home.Path());
  struct Case {
    const char* name;
    std::function<void(Hysteria2Server&)> edit;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"gecko without password", [](auto& c) { c.Obfs = "gecko"; }, "missing obfs password"},
      {"unknown without password", [](auto& c) { c.Obfs = "x"; }, "missing obfs password"},
      {"type names compare exactly",
       [](auto& c) {
         c.Obfs = "Salamander";
         c.ObfsPassword = "p";
       },
       "unknown obfs type: Salamander"},
      {"gecko minimum over the default maximum",
       [](auto& c) {
         c.Obfs = "gecko";
         c.ObfsPassword = "p";
         c.ObfsMinPacketSize = 1500;
       },
       "gecko: invalid packet size range"},
      {"masquerade scheme", [](auto& c) { c.Masquerade = "ftp://example.com/"; },
       "unknown masquerade URL scheme: ftp"},
      {"masquerade without scheme", [](auto& c) { c.Masquerade = "example.com"; },
       "unknown masquerade URL scheme: "},
      {"masquerade directory outside the safe paths", [](auto& c) { c.Masquerade = "file:///etc"; },
       "*"},
      {"masquerade directory inside", [&](auto& c) { c.Masquerade = "file://" + home.Path(); }, ""},
      {"two addresses", [](auto& c) { c.Listen = "127.0.0.1:0,127.0.0.1:0"; }, ""},
  };
  boost::asio::io_context ioc;
  for (const Case& c : cases) {
    Hysteria2Server config;
    config.Enable = true;
    config.Listen = "127.0.0.1:0";
    config.Users = {{"alice", "secret"}};
    c.edit(config);
    auto l = Listener::New(ioc.get_executor(), {}, nullptr, {}, config);
    if (c.want.empty()) {
      ASSERT_TRUE(l) << c.name << ": " << l.error().text();
      EXPECT_EQ((*l)->AddrList().size(), std::string(c.name) == "two addresses" ? 2u : 1u);
      for (const auto& a : (*l)->AddrList())
        EXPECT_NE(a.Port(), 0) << c.name;
      (*l)->Close();
    } else if (c.want == "*") {
      EXPECT_FALSE(l) << c.name;
    } else {
      ASSERT_FALSE(l) << c.name;
      EXPECT_EQ(l.error().text(), c.want) << c.name;
    }
  }
  ioc.run();
}

}  // namespace
}  // namespace tarsel::listener::hysteria2
