#include "app/core/geo_assets.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "app/shell/app_log.h"
#include "support/temp_dir.h"

namespace nerovik::core {
namespace {

TEST(GeoAssets, CopiesMissingFilesKeepsExistingOnesAndGoesOnPastAMissingAsset) {
  testing::TempDir dir("nv-geo");
  const QString home = QString::fromStdString(dir.File("home/nested"));
  std::vector<std::string> logged;
  shell::AppLog::setEntrySink([&](const records::Log& entry) { logged.push_back(entry.payload); });

  copyGeoAssets(home, [](const QString& key) -> QByteArray {
    if (key == "assets/data/GeoSite.dat") throw std::runtime_error("not packaged");
    return key.toUtf8();
  });
  EXPECT_EQ(dir.Read("home/nested/geoip.oskeldb"), "assets/data/geoip.oskeldb");
  EXPECT_EQ(dir.Read("home/nested/ASN.mmdb"), "assets/data/ASN.mmdb");
  EXPECT_EQ(dir.Read("home/nested/GeoSite.dat"), "");
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_EQ(logged[0], "[Nerovik] geo asset GeoSite.dat missing: not packaged");

  dir.Write("home/nested/GeoIP.dat", "the user's own");
  copyGeoAssets(home, [](const QString&) { return QByteArray("new"); });
  EXPECT_EQ(dir.Read("home/nested/GeoIP.dat"), "the user's own");
  EXPECT_EQ(dir.Read("home/nested/GeoSite.dat"), "new");
  shell::AppLog::setEntrySink({});
}

}  // namespace
}  // namespace nerovik::core
