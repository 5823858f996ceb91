#include "helper/service/install/unit_file.h"

#include <gtest/gtest.h>

namespace helper::service::install {
namespace {

TEST(UnitCommandWord, QuotesAndEscapesWhatSystemdWouldReadOtherwise) {
  struct Case {
    std::string path;
    std::optional<std::string> word;
  };
  const Case cases[] = {
      {"/opt/nerovik/NerovikHelperService", "\"/opt/nerovik/NerovikHelperService\""},
      {"/opt/my apps/helper", "\"/opt/my apps/helper\""},
      {"/opt/a\"b\\c", "\"/opt/a\\\"b\\\\c\""},
      {"/opt/100%/$HOME", "\"/opt/100%%/$$HOME\""},
      {"/opt/line\nExecStartPre=/bin/sh", std::nullopt},
      {"/opt/cr\r", std::nullopt},
      {std::string("/opt/nul\0x", 10), std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(UnitCommandWord(c.path), c.word);
  }
}

TEST(HelperUnitText, NamesTheServedUserAndRefusesAPathItCannotHold) {
  auto unit = HelperUnitText("/opt/nerovik/NerovikHelperService", 1000);
  ASSERT_TRUE(unit);
  EXPECT_NE(unit->find("\nEnvironment=NEROVIK_HELPER_USER=1000\n"), std::string::npos);
  EXPECT_NE(unit->find("\nExecStart=\"/opt/nerovik/NerovikHelperService\"\n"), std::string::npos);
  EXPECT_FALSE(HelperUnitText("/opt/x\ny", 1000));
}

}  // namespace
}  // namespace helper::service::install
