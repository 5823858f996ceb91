#include "constant/path.h"

#include <unistd.h>

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

namespace tarsel::constant {
namespace {

namespace fs = std::filesystem;

// A scratch tree: <root>/home (the home directory), <root>/extra (a SAFE_PATHS entry) and
// <root>/outside.
class PathTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() / ("tarsel-path-" + std::to_string(getpid()));
    fs::create_directories(root_ / "home" / "rules");
    fs::create_directories(root_ / "extra");
    fs::create_directories(root_ / "outside");
  }
  void TearDown() override { fs::remove_all(root_); }

  std::string At(const std::string& rel) const { return (root_ / rel).string(); }
  Path MakePath() const { return Path(At("home"), false, {At("extra")}); }
  static void Touch(const std::string& file) { std::ofstream(file) << "x"; }

  fs::path root_;
};

TEST_F(PathTest, Resolve) {
  Path p = MakePath();
  EXPECT_EQ(p.Resolve("rules/a.yaml"), At("home/rules/a.yaml"));
  EXPECT_EQ(p.Resolve("./rules/../b.yaml"), At("home/b.yaml"));
  EXPECT_EQ(p.Resolve("/etc/hosts"), "/etc/hosts");
  EXPECT_EQ(p.Resolve("."), At("home"));
}

TEST_F(PathTest, SafePathCheck) {
  Path p = MakePath();
  fs::create_directory_symlink(root_ / "outside", root_ / "home" / "escape");
  fs::create_symlink(root_ / "outside" / "secret", root_ / "home" / "link-file");
  fs::create_directory_symlink(root_ / "home" / "rules", root_ / "outside" / "into-home");
  fs::create_symlink(root_ / "home" / "loop-b", root_ / "home" / "loop-a");
  fs::create_symlink(root_ / "home" / "loop-a", root_ / "home" / "loop-b");
  struct Case {
    std::string path;
    bool safe;
  };
  const Case cases[] = {
      {At("home"), true},
      {"rules/a.yaml", true},
      {"not/yet/created.yaml", true},
      {At("extra/x.pem"), true},
      {"../outside/x", false},
      {"rules/../../outside/x", false},
      {At("outside/x"), false},
      {"/etc/passwd", false},
      {"escape/x", false},                     // a directory link out of the home directory
      {"escape/new/dir/file", false},          // ... also for paths that do not exist yet
      {"link-file", false},                    // a dangling file link out of the home directory
      {"loop-a/x", false},                     // a link loop never resolves
      {At("outside/into-home/a.yaml"), true},  // leads into the home directory
      {At("home-sibling"), false},             // a name prefix is not a parent
  };
  for (const auto& c : cases)
    EXPECT_EQ(p.IsSafePath(c.path), c.safe) << c.path;

  Path unchecked(At("home"), true, {});
  EXPECT_TRUE(unchecked.IsSafePath("/etc/passwd"));
}

TEST_F(PathTest, ErrNotSafePathListsHomeFirst) {
  Path p = MakePath();
  EXPECT_EQ(p.ErrNotSafePath("/etc/passwd").text(),
            "path is not subpath of home directory or SAFE_PATHS: /etc/passwd \n allowed paths: [" +
                At("home") + " " + At("extra") + "]");
}

TEST_F(PathTest, DataFileLookup) {
  Path p = MakePath();
  EXPECT_EQ(p.MMDB(), At("home/geoip.oskeldb"));
  Touch(At("home/country.MMDB"));
  Touch(At("home/geoip.oskeldb"));
  fs::create_directory(At("home/GeoSite.dat"));  // a directory never matches
  EXPECT_EQ(p.MMDB(), At("home/country.MMDB"));
  EXPECT_EQ(GeoIPDataName(), "country.MMDB");
  EXPECT_EQ(p.GeoSite(), At("home/GeoSite.dat"));
  Touch(At("home/asn.MMDB"));
  EXPECT_EQ(p.ASN(), At("home/asn.MMDB"));
  EXPECT_EQ(ASNDataName(), "asn.MMDB");

  Path missing(At("nope"), false, {});
  EXPECT_EQ(missing.GeoIP(), "");
}

TEST_F(PathTest, HashedAndFixedLocations) {
  Path p = MakePath();
  const std::string a = p.GetPathByHash("proxies", "https://example.com/sub");
  EXPECT_EQ(a, p.GetPathByHash("proxies", "https://example.com/sub"));
  EXPECT_NE(a, p.GetPathByHash("proxies", "https://example.com/other"));
  EXPECT_EQ(fs::path(a).parent_path(), fs::path(At("home/proxies")));
  EXPECT_EQ(fs::path(a).filename().string().size(), 32u);
  EXPECT_EQ(p.Cache(), At("home/cache.db"));
  EXPECT_EQ(p.Config(), "config.yaml");
}

TEST(PathEnvironmentTest, Parsing) {
  using path_detail::ParseSkipSafePathCheck;
  using path_detail::SplitSafePaths;
  EXPECT_TRUE(ParseSkipSafePathCheck("True"));
  EXPECT_TRUE(ParseSkipSafePathCheck("1"));
  EXPECT_FALSE(ParseSkipSafePathCheck("yes"));
  EXPECT_FALSE(ParseSkipSafePathCheck(""));
  EXPECT_EQ(SplitSafePaths(" C:\\a ; D:\\b ;", true), (std::vector<std::string>{"C:\\a", "D:\\b"}));
  EXPECT_EQ(SplitSafePaths("\"C:\\x;y\";D:\\z", true),
            (std::vector<std::string>{"C:\\x;y", "D:\\z"}));
  EXPECT_EQ(SplitSafePaths(" /srv/a :/srv/b::", false),
            (std::vector<std::string>{"/srv/a", "/srv/b"}));
}

TEST(PathEnvironmentTest, FromEnvironment) {
  const auto dir = fs::temp_directory_path() / ("tarsel-env-" + std::to_string(getpid()));
  fs::create_directories(dir);
  setenv("HOME", (dir / "nohome").c_str(), 1);
  setenv("XDG_CONFIG_HOME", dir.c_str(), 1);
  setenv("SAFE_PATHS", "/srv/a: /srv/b", 1);
  setenv("SKIP_SAFE_PATH_CHECK", "yes", 1);
  Path p = Path::FromEnvironment();
  EXPECT_EQ(p.HomeDir(), (dir / "tarsel").string());
  EXPECT_EQ(p.SafePaths(),
            (std::vector<std::string>{(dir / "tarsel").string(), "/srv/a", "/srv/b"}));
  EXPECT_FALSE(p.IsSafePath("/etc/passwd"));

  fs::create_directories(dir / "nohome" / ".config" / "tarsel");
  EXPECT_EQ(Path::FromEnvironment().HomeDir(), (dir / "nohome" / ".config" / "tarsel").string());
  fs::remove_all(dir);
}

}  // namespace
}  // namespace tarsel::constant
