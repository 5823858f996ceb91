/*
 * Feeds small hand-built lists to both checks; an Error converts to true on failure, so
 * EXPECT_FALSE means the list passed.
 */
#include "component/updater/geodata_check.h"

#include <gtest/gtest.h>

#include "component/updater/test_lists.h"

namespace tarsel::component::updater {
namespace {

using testing::List;

TEST(GeodataCheck, FindsTheEntryOrNamesWhatIsMissing) {
  EXPECT_FALSE(CheckGeoIPList(List({"us", "CN"}), "cn"));
  EXPECT_EQ(CheckGeoIPList(List({"us"}), "cn").text(), "country cn not found");
  EXPECT_EQ(CheckGeoSiteList(List({"google"}), "cn").text(), "list cn not found");
  EXPECT_FALSE(CheckGeoSiteList(List({"cn"}), "cn"));
  // 0xff has its continuation bit set, so the length varint breaks off.
  EXPECT_TRUE(CheckGeoIPList("\x0a\xff", "cn"));  // a length beyond the end
}

}  // namespace
}  // namespace tarsel::component::updater
