// The UI updater downloads archives made with python3's zipfile and tarfile from nginx: a good
// one replaces the UI folder whole, a hostile or broken one leaves the old UI as it was.
#include "component/updater/ui_updater.h"

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include <gtest/gtest.h>

#include "constant/path.h"
#include "support/nginx_server.h"
#include "support/peer_process.h"
#include "support/temp_dir.h"

namespace tarsel::component::updater {
namespace {

namespace fs = std::filesystem;
using nerovik::testing::NginxServer;
using nerovik::testing::Shell;
using nerovik::testing::TempDir;

// Every file below `dir` with its content, links marked as such.
std::map<std::string, std::string> Tree(const std::string& dir) {
  std::map<std::string, std::string> out;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(dir, ec);
       it != fs::recursive_directory_iterator(); it.increment(ec)) {
    const std::string rel = fs::relative(it->path(), dir).string();
    if (it->is_symlink()) {
      out[rel] = "<link>";
    } else if (it->is_regular_file()) {
      std::ifstream in(it->path(), std::ios::binary);
      std::ostringstream bytes;
      bytes << in.rdbuf();
      out[rel] = bytes.str();
    } else {
      out[rel + "/"] = "";
    }
  }
  return out;
}

class UIUpdate : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(nginx_.Ready()) << nginx_.ErrorLog();
    constant::SetHomeDir(home_.Path());
    fs::create_directories(home_.File("ui/old"));
    home_.Write("ui/old/index.html", "old UI");
    home_.Write("cache.db", "cache");
  }

  // Publishes an archive as `file` (kind "zip" or "tgz").
  void Publish(const std::string& file, const std::string& kind, const std::string& entries) {
    Shell("python3 '" NV_MAKE_ARCHIVE "' '" + web_.File(file) + "' " + kind + " " + entries);
    ASSERT_TRUE(fs::exists(web_.File(file))) << file;
  }
  Error Download(const std::string& file, const std::string& external_ui = "ui") {
    UIUpdater updater(external_ui, nginx_.Url("/" + file), "");
    return updater.DownloadUI();
  }
  std::map<std::string, std::string> UI() { return Tree(home_.File("ui")); }
  // Nothing of a download is left beside the UI folder.
  void ExpectNoLeftovers() {
    for (const auto& entry : fs::directory_iterator(home_.Path()))
      EXPECT_EQ(entry.path().filename().string().find(".downloadUI"), std::string::npos);
  }

  TempDir web_{"ui-web"};
  TempDir home_{"ui-home"};
  NginxServer nginx_{{.root = web_.Path()}};
};

TEST_F(UIUpdate, ArchivesLandWithTheirSingleTopFolderFlattened) {
  const std::map<std::string, std::string> want = {
      {"index.html", "<html>new</html>"}, {"assets/", ""}, {"assets/app.js", "js"}};
  for (const std::string kind : {"zip", "tgz"}) {
    Publish("dist." + kind, kind,
            "'dist/' 'dist/index.html=<html>new</html>' 'dist/assets/app.js=js'");
    const Error err = Download("dist." + kind);
    EXPECT_FALSE(err) << kind << ": " << err.text();
    EXPECT_EQ(UI(), want) << kind;
  }
  // Two top-level entries both land.
  Publish("two.zip", "zip", "'a.html=a' 'b/c.js=c'");
  EXPECT_FALSE(Download("two.zip"));
  EXPECT_EQ(UI(),
            (std::map<std::string, std::string>{{"a.html", "a"}, {"b/", ""}, {"b/c.js", "c"}}));
  EXPECT_EQ(fs::status(home_.File("ui")).permissions() & fs::perms::all, fs::perms(0755));
  ExpectNoLeftovers();
}

TEST_F(UIUpdate, HostileOrBrokenDownloadsLeaveTheOldUIWhole) {
  const auto old_ui = UI();
  const std::string root = fs::path(home_.Path()).string();
  // A name of the home's own beside it, so another program's file there cannot fail the test.
  const std::string beside = fs::path(root).filename().string() + "-x";
  const std::string climb = "'dist/a=1' '../" + beside + "=2'";
  const struct {
    std::string file, kind, entries, error_start;
  } cases[] = {
      {"climb.zip", "zip", climb, "can't extract compressed file: invalid file path: "},
      {"climb.tgz", "tgz", climb, "can't extract compressed file: invalid file path: "},
      {"abs.zip", "zip", "'dist/a=1' '/etc/x=2'",
       "can't extract compressed file: invalid file path: "},
      {"drive.tgz", "tgz", "'C:x=2'", "can't extract compressed file: invalid file path: "},
      {"missing.zip", "", "", "can't download file: 404 Not Found"},
      {"three.bin", "raw", "", "can't extract compressed file: unknown or unsupported file type"},
  };
  for (const auto& c : cases) {
    if (c.kind == "raw") {
      web_.Write(c.file, "abc");
    } else if (!c.kind.empty()) {
      Publish(c.file, c.kind, c.entries);
    }
    const Error err = Download(c.file);
    EXPECT_EQ(err.text().rfind(c.error_start, 0), 0u) << c.file << ": " << err.text();
    EXPECT_EQ(UI(), old_ui) << c.file;
  }
  EXPECT_FALSE(fs::exists(fs::path(root).parent_path() / beside));
  ExpectNoLeftovers();
}

TEST_F(UIUpdate, LinksAreNeverCreated) {
  Publish("links.tgz", "tgz",
          "'dist/index.html=page' 'dist/etc@/etc' 'dist/again#dist/index.html'");
  Publish("links.zip", "zip", "'dist/index.html=page' 'dist/etc@/etc'");
  for (const std::string file : {"links.tgz", "links.zip"}) {
    const Error err = Download(file);
    EXPECT_FALSE(err) << file << ": " << err.text();
    EXPECT_EQ(UI(), (std::map<std::string, std::string>{{"index.html", "page"}})) << file;
  }
}

TEST_F(UIUpdate, TheHomeDirectoryItselfIsNeverTheUIFolder) {
  Publish("dist.zip", "zip", "'dist/index.html=new'");
  const auto before = Tree(home_.Path());
  for (const std::string& folder : std::vector<std::string>{".", home_.Path(), "ui/.."}) {
    const Error err = Download("dist.zip", folder);
    EXPECT_NE(err.text().find("is not a folder inside the home directory"), std::string::npos)
        << folder << ": " << err.text();
  }
  EXPECT_EQ(Tree(home_.Path()), before);
}

TEST_F(UIUpdate, AutomaticDownloadOnlyForAnEmptyConfiguredFolder) {
  Publish("dist.zip", "zip", "'dist/index.html=new'");
  const std::string url = nginx_.Url("/dist.zip");
  const auto old_ui = UI();
  // No UI folder configured: nothing, though "ui" is where DownloadUI would write.
  UIUpdater("", url, "").AutoDownloadUI();
  // A configured folder that holds something: nothing either.
  UIUpdater("ui", url, "").AutoDownloadUI();
  EXPECT_EQ(UI(), old_ui);
  // A configured name inside it that does not exist yet: downloaded.
  UIUpdater("ui", url, "dash").AutoDownloadUI();
  EXPECT_EQ(Tree(home_.File("ui/dash")),
            (std::map<std::string, std::string>{{"index.html", "new"}}));
  // Without "external-ui" the folder is "ui" in the home directory.
  EXPECT_EQ(UIUpdater("", url, "").Path(), home_.File("ui"));
}

}  // namespace
}  // namespace tarsel::component::updater
