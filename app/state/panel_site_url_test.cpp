#include "app/state/panel_site_url.h"

#include <gtest/gtest.h>

namespace nerovik::state {
namespace {

TEST(PanelSiteUrlTest, FirstNonEmptyAddressWithoutTrailingSlashes) {
  const QString fallback = QString::fromUtf16(kDefaultSiteUrl);
  struct Case {
    const char* configured;
    const char* guest;
    QString expected;
  } const cases[] = {
      {"https://site.example///", "https://guest.example", "https://site.example"},
      {"https://site.example/path/", "", "https://site.example/path"},
      {"https://site.example", "https://guest.example/", "https://site.example"},
      {"", "https://guest.example//", "https://guest.example"},
      {"", "", fallback},
      {"https://site.example/a/b", "", "https://site.example/a/b"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(panelSiteUrl(QString::fromUtf8(c.configured), QString::fromUtf8(c.guest)), c.expected)
        << c.configured << " | " << c.guest;
  }
  EXPECT_TRUE(fallback.startsWith("https://"));
  EXPECT_FALSE(fallback.endsWith('/'));
}

}  // namespace
}  // namespace nerovik::state
