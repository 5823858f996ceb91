#include "bridge/init_methods.h"

#include <gtest/gtest.h>

namespace tarsel::bridge {
namespace {

Json Init(const std::string& dir) {
  return Json(R"({"home-dir":")" + dir + R"(","version":3})");
}

TEST(InitMethodsTest, FirstValidInitSetsTheHomeDirectoryUntilCleared) {
  ClearInit();
  EXPECT_EQ(getIsInit(nullptr).data, false);
  for (const Json& bad : {Json(""), Json("[]"), Json(R"({"home-dir":5})"),
                          Json(R"({"version":"7"})"), Json::object(), Json(nullptr)}) {
    SCOPED_TRACE(bad.dump());
    EXPECT_EQ(initDrayl(bad).data, false);
  }
  EXPECT_EQ(getIsInit(nullptr).data, false);

  EXPECT_EQ(initDrayl(Init("/first")).data, true);
  EXPECT_EQ(initDrayl(Init("/second")).data, true);
  EXPECT_EQ(EngineHomeDir(), "/first");
  EXPECT_EQ(getIsInit(nullptr).data, true);

  ClearInit();  // as "shutdown" does
  EXPECT_EQ(initDrayl(Init("/third")).data, true);
  EXPECT_EQ(EngineHomeDir(), "/third");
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
