// The kioslaverc editor: what it writes reads back, and nothing outside the proxy keys moves.
#include "platform/systemproxy/kioslaverc.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace platform::systemproxy {
namespace {

const std::vector<std::string> kBypass{"localhost", "*.lan"};

TEST(KioslavercTest, EnableKeepsEveryOtherLineAndReadsBack) {
  struct Case {
    const char* name;
    std::string before;
    std::string after;
  };
  const std::string proxy_keys =
      "ProxyType=1\nhttpProxy=http://127.0.0.1 7890\nhttpsProxy=http://127.0.0.1 7890\n"
      "NoProxyFor=localhost,*.lan\n";
  const std::vector<Case> cases = {
      {"empty file", "", "[Proxy Settings]\n" + proxy_keys},
      {"other group only, no final newline", "[Cookie Policy]\nCookieGlobalAdvice=Accept",
       "[Cookie Policy]\nCookieGlobalAdvice=Accept\n\n[Proxy Settings]\n" + proxy_keys},
      {"group with our keys and others",
       "# kept\n[Proxy Settings]\nAuthMode=0\nProxyType=0\nhttpProxy=http://other 3128\n"
       "ftpProxy=ftp://x 21\n\n[Other]\nk=v\n",
       "# kept\n[Proxy Settings]\nAuthMode=0\nftpProxy=ftp://x 21\n" + proxy_keys +
           "\n[Other]\nk=v\n"},
      {"our keys in a second section of the group are dropped",
       "[Proxy Settings]\nAuthMode=0\n[Other]\nk=v\n[Proxy Settings]\nProxyType=4\n",
       "[Proxy Settings]\nAuthMode=0\n" + proxy_keys + "[Other]\nk=v\n[Proxy Settings]\n"},
      {"translations and flags of unknown keys stay",
       "[Proxy Settings]\nNoProxyFor[de]=x\nProxyType[$e]=3\nScript=a=b\n",
       "[Proxy Settings]\nNoProxyFor[de]=x\nScript=a=b\n" + proxy_keys},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto edited = EnableInKioslaverc(c.before, "127.0.0.1", 7890, kBypass);
    ASSERT_TRUE(edited);
    EXPECT_EQ(*edited, c.after);
    const ProxySetting read = ReadKioslaverc(*edited);
    EXPECT_TRUE(read.enabled);
    EXPECT_EQ(read.host, "127.0.0.1");
    EXPECT_EQ(read.port, 7890);
    EXPECT_EQ(read.bypass, kBypass);
  }
}

TEST(KioslavercTest, DisableChangesOnlyTheProxyType) {
  const std::string before =
      "[Proxy Settings]\nProxyType=1\nhttpProxy=http://127.0.0.1 7890\nNoProxyFor=a\n";
  const auto edited = DisableInKioslaverc(before);
  ASSERT_TRUE(edited);
  EXPECT_EQ(*edited,
            "[Proxy Settings]\nhttpProxy=http://127.0.0.1 7890\nNoProxyFor=a\nProxyType=0\n");
  const ProxySetting read = ReadKioslaverc(*edited);
  EXPECT_FALSE(read.enabled);
  EXPECT_EQ(read.port, 7890);
}

TEST(KioslavercTest, LockedSettingsAreNotEdited) {
  for (const char* locked :
       {"[$i]\n[Proxy Settings]\nProxyType=0\n", "[Proxy Settings][$i]\nProxyType=0\n",
        "[Proxy Settings]\nProxyType[$i]=0\n"}) {
    SCOPED_TRACE(locked);
    EXPECT_FALSE(EnableInKioslaverc(locked, "127.0.0.1", 1, {}));
    EXPECT_FALSE(DisableInKioslaverc(locked));
  }
  // A lock on another group or key is no lock on ours.
  EXPECT_TRUE(
      EnableInKioslaverc("[Other][$i]\n[Proxy Settings]\nAuthMode[$i]=0\n", "127.0.0.1", 1, {}));
}

TEST(KioslavercTest, BypassEntriesCannotAddLinesOrKeys) {
  const std::vector<std::string> hostile{"a,b", "x\n[Proxy Settings]\nProxyType=4", "back\\slash",
                                         "  padded  ", ""};
  const auto edited = EnableInKioslaverc("", "127.0.0.1", 1080, hostile);
  ASSERT_TRUE(edited);
  // Group header plus four keys: the newline inside an entry stayed escaped.
  EXPECT_EQ(std::count(edited->begin(), edited->end(), '\n'), 5);
  const ProxySetting read = ReadKioslaverc(*edited);
  EXPECT_TRUE(read.enabled);
  const std::vector<std::string> expected{"a,b", "x\n[Proxy Settings]\nProxyType=4", "back\\slash",
                                          "padded"};
  EXPECT_EQ(read.bypass, expected);
}

TEST(KioslavercTest, ReadsTheAddressFormsKioAccepts) {
  struct Case {
    const char* value;
    const char* host;
    std::uint16_t port;
  };
  const Case cases[] = {
      {"http://127.0.0.1 7890", "127.0.0.1", 7890},
      {"http://localhost:8080", "localhost", 8080},
      {"proxy.lan:3128", "proxy.lan", 3128},
      {"http://[::1]:1080", "[::1]", 1080},
      {"http://host", "host", 0},
      {"http://host 99999", "host", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    const ProxySetting read =
        ReadKioslaverc(std::string("[Proxy Settings]\nProxyType=1\nhttpProxy=") + c.value + "\n");
    EXPECT_EQ(read.host, c.host);
    EXPECT_EQ(read.port, c.port);
  }
}

TEST(OwnProxyTest, OnlyAnEnabledLoopbackProxyOnOurPortIsOurs) {
  struct Case {
    ProxySetting setting;
    bool ours;
  };
  const Case cases[] = {
      {{true, "127.0.0.1", 7890, {}}, true},   {{true, "LocalHost", 7890, {}}, true},
      {{false, "127.0.0.1", 7890, {}}, false}, {{true, "127.0.0.1", 7891, {}}, false},
      {{true, "10.0.0.1", 7890, {}}, false},   {{true, "127.0.0.1.evil", 7890, {}}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.setting.host + ":" + std::to_string(c.setting.port));
    EXPECT_EQ(IsOwnProxy(c.setting, 7890), c.ours);
  }
  EXPECT_FALSE(IsOwnProxy({true, "127.0.0.1", 0, {}}, 0));
}

}  // namespace
}  // namespace platform::systemproxy
