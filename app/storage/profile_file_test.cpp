/*
 * Follows one profile file from missing to created, in a temporary home whose profiles directory
 * does not exist at first.
 */
#include "app/storage/profile_file.h"

#include <gtest/gtest.h>

#include <QFileInfo>
#include <QTemporaryDir>

namespace nerovik::storage {
namespace {

TEST(ProfileFileTest, MissingFileIsCreatedEmptyWithItsDirectory) {
  QTemporaryDir home;
  const QString profiles = home.filePath("profiles");
  records::Profile profile;
  profile.id = "1718000000000";

  // The questions about a missing file have to come before profileFile, which creates the file and
  // so changes both answers.
  EXPECT_FALSE(profileFileExists(profiles, profile));
  EXPECT_EQ(profileFileModifiedTime(profiles, profile), std::nullopt);

  const QString path = profileFile(profiles, profile);
  EXPECT_EQ(path, profiles + "/1718000000000.yaml");
  EXPECT_EQ(QFileInfo(path).size(), 0);
  EXPECT_TRUE(profileFileExists(profiles, profile));
  const std::optional<qint64> modified = profileFileModifiedTime(profiles, profile);
  ASSERT_TRUE(modified.has_value());
  EXPECT_EQ(*modified, QFileInfo(path).lastModified().toMSecsSinceEpoch() * 1000);
}

}  // namespace
}  // namespace nerovik::storage
