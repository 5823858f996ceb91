/*
 * Checks which address and digest win for a given remote config, when the app may install by
 * itself, and how a changelog is cleaned. The first test runs a table of configs through the three
 * lookup functions; the second fixes the language, because the fallback line depends on it.
 */
#include "app/update/update_addresses.h"

#include <gtest/gtest.h>

#include "app/shell/ui_language.h"

namespace nerovik::update {
namespace {

// Arguments go from specific to general: the per-platform map before the single value, for
// addresses and then for digests, with the site last.
panel::RemoteConfig Config(panel::TextMap urls, QString url, panel::TextMap digests, QString digest,
                           QString site = {}) {
  panel::RemoteConfig config;
  config.version.downloadUrls = std::move(urls);
  config.version.downloadUrl = std::move(url);
  config.version.sha256s = std::move(digests);
  config.version.sha256 = std::move(digest);
  config.siteUrl = std::move(site);
  return config;
}

TEST(UpdateAddresses, TheInstallerIsDownloadedOnlyFromAnExeWithAnAnnouncedDigest) {
  // The blanks and capitals are deliberate input: the expected "abcdef" shows that both trimming
  // and lowering take place.
  const QString digest = QStringLiteral(" ABCDEF ");
  struct Case {
    const char* name;
    panel::RemoteConfig config;
    QString address;
    QString digest;
    bool installer;
  };
  // Address and digest are expected even where installer is false, since the browser route still
  // needs the address. The first row also gives general values that must lose to the per-platform
  // ones, and its ".EXE" covers the case-blind ending.
  const Case cases[] = {
      {"per-platform address and digest",
       Config({{"windows", "https://dl.example/a/Setup.EXE"}}, "https://dl.example/all.exe",
              {{"windows", digest}}, "1111"),
       "https://dl.example/a/Setup.EXE", "abcdef", true},
      {"per-platform address, only a general digest: nothing to verify it with",
       Config({{"windows", "https://dl.example/a/setup.exe"}}, {}, {}, "1111"),
       "https://dl.example/a/setup.exe", "", false},
      {"general address and digest", Config({}, "http://dl.example/setup.exe", {}, digest),
       "http://dl.example/setup.exe", "abcdef", true},
      {"not an exe", Config({}, "https://dl.example/setup.msi", {}, digest),
       "https://dl.example/setup.msi", "abcdef", false},
      {"not http", Config({}, "ftp://dl.example/setup.exe", {}, digest),
       "ftp://dl.example/setup.exe", "abcdef", false},
      {"only the site", Config({}, {}, {}, digest, "https://site.example"), "https://site.example",
       "abcdef", false},
      {"nothing", Config({}, {}, {}, {}), "https://nerovik.com", "", false},
  };
  for (const auto& c : cases) {
    // Adds the row's name to a failure message, which would otherwise not tell which config was
    // used.
    SCOPED_TRACE(c.name);
    EXPECT_EQ(windowsDownloadAddress(c.config), c.address);
    EXPECT_EQ(expectedInstallerDigest(c.config), c.digest);
    EXPECT_EQ(installerAddress(c.config).has_value(), c.installer);
  }
}

TEST(UpdateAddresses, ChangelogLinesLoseTheirBulletsAndEmptyLines) {
  shell::setUiLanguage(QStringLiteral("en"));
  EXPECT_EQ(changelogLines(QStringLiteral("- Faster start\n\n  2. Fewer crashes\n\n")),
            (QStringList{QStringLiteral("Faster start"), QStringLiteral("Fewer crashes")}));
  // Covers a dash inside a line, which stays, the full-width number mark, and a second bullet, of
  // which only the first goes.
  EXPECT_EQ(changelogLines(QStringLiteral("• 修复 - 问题\n3、新功能\n* - twice")),
            (QStringList{QStringLiteral("修复 - 问题"), QStringLiteral("新功能"),
                         QStringLiteral("- twice")}));
  // A lone bullet leaves no text, so the English fallback is expected.
  EXPECT_EQ(changelogLines(QStringLiteral(" - \n")),
            QStringList{QStringLiteral("Performance and stability improvements.")});
  // The language is shared by the whole process, so it is set back for tests that run later.
  shell::setUiLanguage(QString());
}

}  // namespace
}  // namespace nerovik::update
