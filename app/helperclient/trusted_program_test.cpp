#include "app/helperclient/trusted_program.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "support/temp_dir.h"

namespace nerovik::helperclient {
namespace {

namespace fs = std::filesystem;

// Owners and modes need root to set up.
TEST(TrustedForElevation, OnlyRootMayChangeTheFileOrItsDirectory) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give files to root and to others";
  const passwd* nobody = ::getpwnam("nobody");
  ASSERT_NE(nobody, nullptr);
  struct Case {
    const char* name;
    uid_t fileOwner;
    gid_t fileGroup;
    mode_t fileMode;
    uid_t dirOwner;
    mode_t dirMode;
    bool symlink;
    bool trusted;
  };
  const uid_t other = nobody->pw_uid;
  const gid_t otherGroup = nobody->pw_gid;
  const Case cases[] = {
      {"root's, read-only for others", 0, 0, 0755, 0, 0755, false, true},
      {"group-writable for root's group", 0, 0, 0775, 0, 0755, false, true},
      {"group-writable for another group", 0, otherGroup, 0775, 0, 0755, false, false},
      {"writable by everyone", 0, 0, 0757, 0, 0755, false, false},
      {"owned by another user", other, 0, 0755, 0, 0755, false, false},
      {"in a directory everyone may write", 0, 0, 0755, 0, 0777, false, false},
      {"in a directory of another user", 0, 0, 0755, other, 0755, false, false},
      {"a link to root's file", 0, 0, 0755, 0, 0755, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    nerovik::testing::TempDir dir("nv-trusted");
    fs::path home = fs::path(dir.Path()) / "app";
    fs::create_directory(home);
    fs::path program = home / "NerovikHelperService";
    fs::path target = home / "real";
    std::ofstream(c.symlink ? target : program) << "#!/bin/true\n";
    if (c.symlink) {
      fs::create_symlink(target, program);
      ASSERT_EQ(::chmod(target.c_str(), c.fileMode), 0);
    } else {
      ASSERT_EQ(::chown(program.c_str(), c.fileOwner, c.fileGroup), 0);
      ASSERT_EQ(::chmod(program.c_str(), c.fileMode), 0);
    }
    ASSERT_EQ(::chown(home.c_str(), c.dirOwner, 0), 0);
    ASSERT_EQ(::chmod(home.c_str(), c.dirMode), 0);
    QString reason;
    EXPECT_EQ(isTrustedForElevation(QString::fromStdString(program.string()), &reason), c.trusted)
        << reason.toStdString();
    EXPECT_EQ(reason.isEmpty(), c.trusted);
  }
  QString reason;
  EXPECT_FALSE(isTrustedForElevation(QStringLiteral("/nonexistent/NerovikHelperService"), &reason));
}

}  // namespace
}  // namespace nerovik::helperclient
