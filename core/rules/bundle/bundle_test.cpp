/*
 * Writes small 7z archives with libarchive into a temporary home directory and checks both ways
 * into the bundle. Open is given only the path inside the archive and finds the archive through
 * the home directory, so the fixture redirects that shared setting for each test and puts it back
 * afterwards. One test calls Open directly; the other goes through ParseRuleProvider, Initial and
 * Match, with MakeBundleFile linking provider and archive.
 */
#include "rules/bundle/bundle.h"

#include <archive.h>
#include <archive_entry.h>
#include <boost/asio/io_context.hpp>
#include <filesystem>
#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include "common/net/conn/run_for_test.h"
#include "component/resource/vehicle.h"
#include "constant/path.h"
#include "rules/parser.h"
#include "rules/provider/parse.h"
#include "rules/provider/rule_set_provider.h"
#include "support/temp_dir.h"

namespace tarsel::rules::bundle {
namespace {

using nerovik::testing::TempDir;

// A 7z archive of the given entries, all with the modification time `mtime`.
void Write7z(const std::string& path, const std::vector<std::pair<std::string, std::string>>& files,
             time_t mtime) {
  archive* a = archive_write_new();
  ASSERT_EQ(archive_write_set_format_7zip(a), ARCHIVE_OK);
  ASSERT_EQ(archive_write_open_filename(a, path.c_str()), ARCHIVE_OK);
  for (const auto& [name, bytes] : files) {
    archive_entry* e = archive_entry_new();
    archive_entry_set_pathname(e, name.c_str());
    // The size has to be known before the header is written, because libarchive takes no more data
    // for the entry than the size announced here.
    archive_entry_set_size(e, static_cast<la_int64_t>(bytes.size()));
    archive_entry_set_filetype(e, AE_IFREG);
    archive_entry_set_perm(e, 0644);
    archive_entry_set_mtime(e, mtime, 0);
    ASSERT_EQ(archive_write_header(a, e), ARCHIVE_OK);
    ASSERT_EQ(archive_write_data(a, bytes.data(), bytes.size()),
              static_cast<la_ssize_t>(bytes.size()));
    archive_entry_free(e);
  }
  // A 7z archive is completed on close, so a failure to finish it shows here.
  ASSERT_EQ(archive_write_close(a), ARCHIVE_OK);
  archive_write_free(a);
}

class BundleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_home_ = constant::GetPath().HomeDir();
    constant::GetPath().SetHomeDir(home_.Path());
  }
  void TearDown() override { constant::GetPath().SetHomeDir(saved_home_); }

  // TearDown runs before members are destroyed, so the home path no longer points here when this
  // object goes.
  TempDir home_{"nv-bundle"};
  std::string saved_home_;
};

TEST_F(BundleTest, EntriesAreFoundByPathInABundleOfAnyLetterCase) {
  // No archive exists yet, so this failure is about the archive itself; the later one, with the
  // archive in place, is about the entry.
  auto missing = Open("rules/set.txt");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().text().rfind("open bundle file error: ", 0), 0u)
      << missing.error().text();

  Write7z(home_.File("bundletrs.7z"), {{"rules/set.txt", "a.example\n"}, {"other", "x"}},
          1700000000);
  auto entry = Open("rules/set.txt");
  ASSERT_TRUE(entry.ok()) << entry.error().text();
  EXPECT_EQ(entry->bytes, "a.example\n");
  EXPECT_EQ(std::chrono::system_clock::to_time_t(entry->modified), 1700000000);
  auto absent = Open("rules/none.txt");
  ASSERT_FALSE(absent.ok());
  EXPECT_EQ(absent.error().text().rfind("open path in bundle file error: ", 0), 0u)
      << absent.error().text();
  EXPECT_EQ(MakeBundleFile(""), nullptr);
}

TEST_F(BundleTest, SeedsAProviderWhoseFileIsMissing) {
  struct Case {
    std::string bundle;
    std::string in_bundle;
    bool seeded;
  };
  for (const Case& c :
       {Case{"BundleTRS.7z", "rules/set.txt", true}, Case{"BundleTRS.7z", "rules/none.txt", false},
        Case{"bundletrs.7z", "rules/set.txt", true}}) {
    SCOPED_TRACE(c.bundle + " " + c.in_bundle);
    // Both spellings go, or an archive left by the previous case could be found instead of the one
    // written next.
    for (const char* name : {"BundleTRS.7z", "bundletrs.7z"})
      std::filesystem::remove(home_.File(name));
    Write7z(home_.File(c.bundle), {{"rules/set.txt", "seeded.example\n"}}, 1700000000);
    // The first case leaves a seeded set.txt behind; with it in place the next case would have a
    // local file and no need of the bundle.
    std::filesystem::remove(home_.File("set.txt"));
    auto entry = tarsel::common::structure::FromYAML(
        "{type: file, behavior: domain, format: text, path: set.txt, path-in-bundle: " +
        c.in_bundle + "}");
    ASSERT_TRUE(entry.ok());
    auto p = provider::ParseRuleProvider("b", *entry, ParseRule, nullptr, MakeBundleFile);
    ASSERT_TRUE(p.ok()) << p.error().text();
    boost::asio::io_context ioc;
    Error err = tarsel::common::net::conn::RunTask(ioc, (*p)->Initial());
    constant::Metadata m{};
    m.Host = "seeded.example";
    EXPECT_EQ((*p)->Match(m, {}), c.seeded) << c.in_bundle;
    if (c.seeded) {
      EXPECT_FALSE(err) << err.text();
      EXPECT_EQ(home_.Read("set.txt"), "seeded.example\n");
      auto json =
          nlohmann::json::parse(dynamic_cast<provider::RuleSetProvider&>(**p).MarshalJSON());
      // This is 1700000000 in UTC: the provider reports the entry's own time, not the moment it
      // was unpacked.
      EXPECT_EQ(json["updatedAt"], "2023-11-14T22:13:20Z");
    } else {
      // Nothing in the bundle: the vehicle is read, and the missing file is its error.
      EXPECT_TRUE(err);
    }
    dynamic_cast<provider::RuleSetProvider&>(**p).Close();
  }
}

}  // namespace
}  // namespace tarsel::rules::bundle
