#include "bridge/init_methods.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>

#include "support/temp_dir.h"

namespace tarsel::bridge {
namespace {

Json Init(const std::string& dir) {
  return Json(R"({"home-dir":")" + dir + R"(","version":3})");
}

TEST(InitMethodsTest, FirstValidInitSetsTheHomeDirectoryUntilCleared) {
  nerovik::testing::TempDir dir("init-methods");
  const std::string first = dir.File("first"), second = dir.File("second"),
                    third = dir.File("third");
  ClearInit();
  EXPECT_EQ(getIsInit(nullptr).data, false);
  for (const Json& bad : {Json(""), Json("[]"), Json(R"({"home-dir":5})"),
                          Json(R"({"version":"7"})"), Json::object(), Json(nullptr)}) {
    SCOPED_TRACE(bad.dump());
    EXPECT_EQ(initDrayl(bad).data, false);
  }
  EXPECT_EQ(getIsInit(nullptr).data, false);

  EXPECT_EQ(initDrayl(Init(first)).data, true);
  EXPECT_EQ(initDrayl(Init(second)).data, true);
  EXPECT_EQ(EngineHomeDir(), first);
  EXPECT_EQ(getIsInit(nullptr).data, true);
  EXPECT_FALSE(std::filesystem::exists(second));  // an ignored init touches nothing

  ClearInit();  // as "shutdown" does
  EXPECT_EQ(initDrayl(Init(third)).data, true);
  EXPECT_EQ(EngineHomeDir(), third);
  ClearInit();
}

mode_t ModeOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

// A fresh machine: the home directory (and its parents) do not exist yet. The engine makes
// them private to the user, and leaves an existing directory as it is.
TEST(InitMethodsTest, MissingHomeDirectoryIsCreatedPrivate) {
  nerovik::testing::TempDir dir("init-methods");
  ASSERT_EQ(chmod(dir.Path().c_str(), 0755), 0);
  const std::string home = dir.File("config/nerovik");

  ClearInit();
  EXPECT_EQ(initDrayl(Init(home)).data, true);
  EXPECT_TRUE(std::filesystem::is_directory(home));
  EXPECT_EQ(ModeOf(dir.File("config")), 0700u);
  EXPECT_EQ(ModeOf(home), 0700u);
  EXPECT_EQ(ModeOf(dir.Path()), 0755u);

  ClearInit();
  EXPECT_EQ(initDrayl(Init(dir.Path())).data, true);
  EXPECT_EQ(ModeOf(dir.Path()), 0755u);
  ClearInit();
}

TEST(InitMethodsTest, SetStateAlwaysAccepts) {
  for (const Json& state :
       {Json(R"({"vpn-props":{"enable":true,"accessControl":{"mode":"x","acceptList":["a"]}},)"
             R"("current-profile-name":"p","bypass-domain":["localhost"]})"),
        Json("not json"), Json(42)}) {
    EXPECT_EQ(setState(state).data, true);
  }
}

}  // namespace
}  // namespace tarsel::bridge
