#include "app/shell/error_log.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

namespace nerovik::shell {
namespace {

QByteArray ReadAll(const QString& path) {
  QFile file(path);
  file.open(QIODevice::ReadOnly);
  return file.readAll();
}

void WriteBytes(const QString& path, qint64 size) {
  QFile file(path);
  file.open(QIODevice::WriteOnly);
  file.write(QByteArray(size, 'x'));
}

TEST(ErrorLogTest, EntryHasTimeMessageLabelAndTrace) {
  QTemporaryDir home;
  AppendErrorLog(home.path(), "boom", "at frame 1", "uncaught async error");
  const QList<QByteArray> lines = ReadAll(home.filePath("nv-errors.log")).split('\n');
  ASSERT_EQ(lines.size(), 5);  // message, label, trace, blank, end
  EXPECT_TRUE(lines[0].endsWith(" boom"));
  EXPECT_EQ(lines[0].indexOf('T'), 10);
  EXPECT_EQ(lines[1], "uncaught async error");
  EXPECT_EQ(lines[2], "at frame 1");
  EXPECT_EQ(lines[3], "");
}

TEST(ErrorLogTest, RotatesOnlyAboveTheLimit) {
  struct Case {
    qint64 size;
    bool rotated;
  };
  for (const Case& c : {Case{262144, false}, Case{262145, true}}) {
    QTemporaryDir home;
    const QString log = home.filePath("nv-errors.log");
    WriteBytes(log, c.size);
    WriteBytes(log + ".old", 3);
    AppendErrorLog(home.path(), "next", "", "label");
    EXPECT_EQ(QFile(log + ".old").size() == c.size, c.rotated) << c.size;
    EXPECT_EQ(QFile(log).size() < c.size, c.rotated) << c.size;
  }
}

TEST(ErrorLogTest, WholeEntryIsRedactedAndFailuresAreSwallowed) {
  QTemporaryDir home;
  RedactText mask = [](const QString& text) {
    return QString(text).replace("secret-token", "***");
  };
  AppendErrorLog(home.path(), "login failed for secret-token", "trace secret-token", "label", mask);
  const QByteArray written = ReadAll(home.filePath("nv-errors.log"));
  EXPECT_FALSE(written.contains("secret-token"));
  EXPECT_EQ(written.count("***"), 2);
  AppendErrorLog(home.filePath("missing/dir"), "lost", "", "label");  // no throw, no file
  EXPECT_FALSE(QFile::exists(home.filePath("missing/dir/nv-errors.log")));
}

}  // namespace
}  // namespace nerovik::shell
