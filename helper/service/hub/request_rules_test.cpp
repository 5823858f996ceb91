// The small rules of the `start` request: its content type and its port argument.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "helper/service/hub/content_type.h"
#include "helper/service/hub/port_rule.h"

namespace helper::service::hub {
namespace {

TEST(IsJsonContentTypeTest, AcceptsOnlyApplicationJson) {
  EXPECT_TRUE(IsJsonContentType(std::nullopt));
  for (const char* accepted :
       {"application/json", "application/json; charset=utf-8", "Application/JSON",
        "application/json;charset=\"utf-8\"", "application/json ; a=b;c=d"}) {
    EXPECT_TRUE(IsJsonContentType(accepted)) << accepted;
  }
  for (const char* refused :
       {"text/plain", "*/*", "application/json-patch+json", "application/vnd.x+json", "application",
        "application/", "", "application/json;", "application/json; charset", "json",
        "application/json; a=\"open", "application/json x"}) {
    EXPECT_FALSE(IsJsonContentType(refused)) << refused;
  }
}

TEST(IsLoopbackPortArgumentTest, FollowsThePortRule) {
  for (const char* accepted : {"47000", "+47000", "00080", "65535", "1", "+0001"}) {
    EXPECT_TRUE(IsLoopbackPortArgument(accepted)) << accepted;
  }
  for (const char* refused : {"0", "65536", "99999999999999999999", "", "+", "-", "-80", "8O",
                              " 80", "80 ", "++80", "8 0", "0x50", "+-1", "00000"}) {
    EXPECT_FALSE(IsLoopbackPortArgument(refused)) << refused;
  }
}

}  // namespace
}  // namespace helper::service::hub
