#include "app/shell/external_url.h"

#include <gtest/gtest.h>

#include "platform/urlopener/fake_url_opener.h"
#include "platform/urlopener/fake_windows_shell.h"

namespace nerovik::shell {
namespace {

using platform::urlopener::FakeUrlOpener;
using platform::urlopener::FakeWindowsShell;

TEST(ExternalUrlTest, AnElevatedAppGoesThroughExplorerFirst) {
  struct Case {
    const char* name;
    bool windows;
    bool admin;
    std::int64_t explorerResult;
    const char* url;
    bool opened;
    std::vector<std::string> explorer;
    std::vector<std::string> launcher;
  };
  const std::string page = "https://pay.example/order?id=1";
  const Case cases[] = {
      {"not elevated", true, false, 42, page.c_str(), true, {}, {page}},
      {"elevated", true, true, 42, page.c_str(), true, {page}, {}},
      {"explorer did not start", true, true, 2, page.c_str(), true, {page}, {page}},
      {"no Windows shell", false, true, 42, page.c_str(), true, {}, {page}},
      {"not a web page", true, true, 42, "mailto:help@example.com", false, {}, {}},
      // Qt percent-encodes what the URL does not allow, so explorer gets one plain argument.
      {"blanks and Chinese",
       true,
       true,
       42,
       "https://help.example/a b/中",
       true,
       {"https://help.example/a%20b/%E4%B8%AD"},
       {}},
      {"a quote is refused everywhere",
       true,
       true,
       42,
       "https://help.example/'&calc",
       false,
       {},
       {}},
  };
  for (const Case& c : cases) {
    FakeWindowsShell shell(c.admin, c.explorerResult);
    FakeUrlOpener launcher;
    const BrowserLaunch launch{c.windows ? &shell : nullptr, &launcher};
    EXPECT_EQ(openExternalUrl(QUrl(QString::fromUtf8(c.url)), launch), c.opened) << c.name;
    EXPECT_EQ(shell.explorerArguments, c.explorer) << c.name;
    EXPECT_EQ(launcher.opened, c.launcher) << c.name;
  }
  // Without a launcher the failure is an answer, not an exception.
  EXPECT_FALSE(openExternalUrl(QUrl("https://a.example"), BrowserLaunch{}));
}

TEST(ExternalUrlTest, TextOpensOnlyAsAWebAddressWithAHost) {
  struct Case {
    const char* text;
    bool opened;
  };
  const Case cases[] = {
      {"  https://help.example/faq \n", true},
      {"HTTP://help.example", true},
      {"ftp://help.example", false},
      {"https://", false},
      {"javascript:alert(1)", false},
      {"help.example", false},
      {"", false},
  };
  for (const Case& c : cases) {
    FakeUrlOpener launcher;
    EXPECT_EQ(openUrlText(QString::fromUtf8(c.text), BrowserLaunch{nullptr, &launcher}), c.opened)
        << c.text;
    EXPECT_EQ(launcher.opened.size(), c.opened ? 1u : 0u) << c.text;
  }
}

}  // namespace
}  // namespace nerovik::shell
