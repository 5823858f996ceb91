#include "transport/xhttp/browser.h"

#include <gtest/gtest.h>

namespace tarsel::transport::xhttp {
namespace {

SystemTime Day(int y, unsigned m, unsigned d) {
  return SystemTime(
      std::chrono::sys_days(std::chrono::year(y) / std::chrono::month(m) / std::chrono::day(d)) +
      std::chrono::hours(12));
}

TEST(XhttpBrowser, VersionsOnFixedDates) {
  struct Case {
    SystemTime day;
    int chrome_low, chrome_high;
  };
  const Case cases[] = {{Day(2026, 12, 15), 149, 152}, {Day(2026, 1, 13), 141, 143}};
  for (double r : {0.0, 0.5, 0.999999}) {
    auto fixed = [r] { return r; };
    for (const auto& c : cases) {
      int v = ChromeVersion(c.day, fixed);
      EXPECT_GE(v, c.chrome_low) << r;
      EXPECT_LE(v, c.chrome_high) << r;
    }
    auto day = Day(2026, 12, 15);
    int f = FirefoxVersion(day, fixed);
    EXPECT_GE(f, 154);
    EXPECT_LE(f, 156);
    std::string curl = CurlVersion(day, fixed);
    EXPECT_TRUE(curl == "8.20.0" || curl == "8.21.0" || curl == "8.22.0") << curl;
    std::string safari = SafariVersion(day, fixed);
    EXPECT_TRUE(safari == "27.0" || safari == "27.1") << safari;
  }
  // The random term only moves releases later: the latest draw gives the lowest version.
  EXPECT_EQ(ChromeVersion(Day(2026, 12, 15), [] { return 0.0; }), 152);
}

TEST(XhttpBrowser, ClientHints) {
  struct Case {
    int version;
    std::string brand, want;
  };
  const Case cases[] = {
      {144, "chrome",
       "\"Not(A:Brand\";v=\"8\", \"Chromium\";v=\"144\", \"Google Chrome\";v=\"144\""},
      {145, "chrome",
       "\"Not:A-Brand\";v=\"99\", \"Google Chrome\";v=\"145\", \"Chromium\";v=\"145\""},
      {147, "chrome",
       "\"Google Chrome\";v=\"147\", \"Not.A/Brand\";v=\"8\", \"Chromium\";v=\"147\""},
      {144, "edge",
       "\"Not(A:Brand\";v=\"8\", \"Chromium\";v=\"144\", \"Microsoft Edge\";v=\"144\""},
      {145, "other", "\"Chromium\";v=\"145\", \"Not:A-Brand\";v=\"99\""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(getGreasedChUa(c.version, c.brand), c.want) << c.version;
}

TEST(XhttpBrowser, HeadersByKeyword) {
  Header chrome;
  TryDefaultHeadersWith(chrome, "fetch");
  EXPECT_NE(chrome.Get("User-Agent").find("Chrome/"), std::string::npos);
  ASSERT_NE(chrome.FindExact("Sec-CH-UA"), nullptr);
  EXPECT_EQ(chrome.FindExact("Sec-CH-UA-Mobile")->front(), "?0");
  EXPECT_EQ(chrome.FindExact("Sec-CH-UA-Platform")->front(), "\"Windows\"");
  EXPECT_EQ(chrome.FindExact("DNT")->front(), "1");
  EXPECT_EQ(chrome.Get("Accept-Language"), "en-US,en;q=0.9");
  EXPECT_EQ(chrome.Get("Sec-Fetch-Mode"), "cors");
  EXPECT_EQ(chrome.Get("Sec-Fetch-Dest"), "empty");
  EXPECT_EQ(chrome.Get("Sec-Fetch-Site"), "same-origin");
  EXPECT_EQ(chrome.Get("Priority"), "u=1, i");
  EXPECT_EQ(chrome.Get("Cache-Control"), "no-cache");
  EXPECT_EQ(chrome.Get("Pragma"), "no-cache");
  EXPECT_EQ(chrome.Get("Accept"), "*/*");

  struct Case {
    std::string ua, priority;
    bool dnt;
  };
  const Case browsers[] = {{"firefox", "u=4", true}, {"safari", "u=3, i", false}};
  for (const auto& c : browsers) {
    Header h;
    h.Set("User-Agent", c.ua);
    h.Set("Sec-Fetch-Mode", "navigate");
    h.Set("Accept", "text/html");
    TryDefaultHeadersWith(h, "fetch");
    EXPECT_NE(h.Get("User-Agent"), c.ua);
    EXPECT_EQ(h.Get("Priority"), c.priority);
    EXPECT_EQ(h.FindExact("DNT") != nullptr, c.dnt) << c.ua;
    EXPECT_EQ(h.Get("Sec-Fetch-Mode"), "cors");
    EXPECT_EQ(h.Get("Accept"), "text/html");
  }

  for (std::string ua : {"curl", "Chrome", "Mozilla/5.0 (X11)", ""}) {
    Header h;
    h.Set("User-Agent", ua);
    TryDefaultHeadersWith(h, "fetch");
    EXPECT_EQ(h.Entries().size(), 1u) << ua;
    if (ua == "curl")
      EXPECT_EQ(h.Get("User-Agent").rfind("curl/8.", 0), 0u);
    else
      EXPECT_EQ(h.Get("User-Agent"), ua);
  }
  Header layer;
  layer.Set("User-Agent", kHttpLayerKeyword);
  TryDefaultHeadersWith(layer, "fetch");
  EXPECT_TRUE(layer.Entries().empty());

  Header both;
  both.Set("Sec-CH-UA", "custom");
  TryDefaultHeadersWith(both, "fetch");
  EXPECT_EQ(both.Get("Sec-CH-UA"), "custom");
  EXPECT_NE(both.FindExact("Sec-CH-UA")->front(), "custom");
}

}  // namespace
}  // namespace tarsel::transport::xhttp
