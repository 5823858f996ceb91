/*
 * Checks isTrustedForElevation against real files: each case builds a small directory tree in a
 * fresh temporary directory, gives its parts their owners and modes, and asks whether the program
 * there may be run. The cases start from a tree that is root's with mode 0755 throughout, and a
 * refused case departs from it just enough to be refused. The tree is built first, and its owners
 * and modes are set afterwards.
 */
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
TEST(TrustedForElevation, OnlyRootMayChangeTheFileOrAnyDirectoryOnItsWay) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give files to root and to others";
  const passwd* nobody = ::getpwnam("nobody");
  ASSERT_NE(nobody, nullptr);
  // getpwnam returns a pointer to static storage that a later lookup may overwrite, so both ids
  // are copied out at once.
  const uid_t other = nobody->pw_uid;
  const gid_t otherGroup = nobody->pw_gid;
  // The program is <top>/app/NerovikHelperService; <top> is a fresh directory in /tmp.
  struct Place {
    uid_t fileOwner = 0;
    gid_t fileGroup = 0;
    mode_t fileMode = 0755;
    uid_t dirOwner = 0;
    mode_t dirMode = 0755;
    uid_t topOwner = 0;
    mode_t topMode = 0755;
    bool symlink = false;
    // Named as <top>/linked/NerovikHelperService, "linked" leading to <top>/user/app, where
    // "user" belongs to another user.
    bool throughLink = false;
  };
  struct Case {
    const char* name;
    Place place;
    bool trusted;
  };
  // 0775 adds group write to 0755, which is trusted for group 0 and refused for otherGroup; 0757
  // adds write for others. 01777 is 0777 plus the sticky bit, which leaves renaming an entry to
  // its owner, the directory's owner and root.
  const Case cases[] = {
      {"root's, read-only for others", {}, true},
      {"group-writable for root's group", {.fileMode = 0775}, true},
      {"group-writable for another group", {.fileGroup = otherGroup, .fileMode = 0775}, false},
      {"writable by everyone", {.fileMode = 0757}, false},
      {"owned by another user", {.fileOwner = other}, false},
      {"in a directory everyone may write", {.dirMode = 0777}, false},
      {"in a directory of another user", {.dirOwner = other}, false},
      {"a link to root's file", {.symlink = true}, false},
      {"below a directory of another user", {.topOwner = other}, false},
      {"below a directory everyone may write", {.topMode = 0777}, false},
      {"below root's sticky directory", {.topMode = 01777}, true},
      {"in a directory reached through a link into another user's", {.throughLink = true}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Place& p = c.place;
    nerovik::testing::TempDir dir("nv-trusted");
    const fs::path top = dir.Path();
    fs::path home = top / "app";
    // Only "user" belongs to someone else here, while "app" below it stays root's, so a check of
    // the path as written would not meet the bad directory.
    if (p.throughLink) {
      fs::create_directory(top / "user");
      ASSERT_EQ(::chown((top / "user").c_str(), other, 0), 0);
      home = top / "user" / "app";
    }
    fs::create_directory(home);
    fs::path program = home / "NerovikHelperService";
    fs::path target = home / "real";
    std::ofstream(p.symlink ? target : program) << "#!/bin/true\n";
    if (p.symlink) {
      fs::create_symlink(target, program);
      // Root made both the link and the file it leads to, and the file gets 0755 here, so the link
      // alone is the cause of the refusal.
      ASSERT_EQ(::chmod(target.c_str(), p.fileMode), 0);
    } else {
      ASSERT_EQ(::chown(program.c_str(), p.fileOwner, p.fileGroup), 0);
      ASSERT_EQ(::chmod(program.c_str(), p.fileMode), 0);
    }
    ASSERT_EQ(::chown(home.c_str(), p.dirOwner, 0), 0);
    ASSERT_EQ(::chmod(home.c_str(), p.dirMode), 0);
    if (p.throughLink) {
      fs::create_symlink(home, top / "linked");
      program = top / "linked" / "NerovikHelperService";
    }
    ASSERT_EQ(::chown(top.c_str(), p.topOwner, 0), 0);
    ASSERT_EQ(::chmod(top.c_str(), p.topMode), 0);
    QString reason;
    EXPECT_EQ(isTrustedForElevation(QString::fromStdString(program.string()), &reason), c.trusted)
        << reason.toStdString();
    // The reason is a new string for each case, so it must stay empty for a trusted path and be
    // filled in for a refused one.
    EXPECT_EQ(reason.isEmpty(), c.trusted);
  }
  QString reason;
  EXPECT_FALSE(isTrustedForElevation(QStringLiteral("/nonexistent/NerovikHelperService"), &reason));
}

}  // namespace
}  // namespace nerovik::helperclient
