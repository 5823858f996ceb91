#include "app/storage/atomic_file.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QTemporaryDir>

#include "app/storage/storage_test_support.h"

namespace nerovik::storage {
namespace {

using testing::readFile;

// A writer killed at an arbitrary moment of a write leaves the complete old or the complete new
// file under the name, never a part of one. The child announces each write just before it
// starts; the parent kills it right then, in the middle of writing several megabytes.
TEST(AtomicFileTest, KilledWriterLeavesTheOldOrTheNewFile) {
  QTemporaryDir dir;
  const QString path = dir.filePath("blob.json");
  const QByteArray oldText(4 << 20, 'o');
  const QByteArray newText(6 << 20, 'n');
  writeFileAtomically(path, oldText);

  for (int round = 0; round < 6; ++round) {
    int pipeEnds[2];
    ASSERT_EQ(pipe(pipeEnds), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      close(pipeEnds[0]);
      for (int i = 0;; ++i) {
        if (write(pipeEnds[1], "w", 1) != 1) _exit(1);
        try {
          writeFileAtomically(path, i % 2 ? oldText : newText);
        } catch (...) {
          _exit(2);
        }
      }
    }
    close(pipeEnds[1]);
    // Let a varying number of writes complete, then kill during the next one.
    char mark;
    for (int seen = 0; seen <= round % 3; ++seen)
      ASSERT_EQ(read(pipeEnds[0], &mark, 1), 1);
    kill(child, SIGKILL);
    int status = 0;
    waitpid(child, &status, 0);
    close(pipeEnds[0]);
    ASSERT_TRUE(WIFSIGNALED(status));

    const QByteArray left = readFile(path);
    EXPECT_TRUE(left == oldText || left == newText) << "round " << round << ": " << left.size();
  }
}

TEST(AtomicFileTest, FailureIsReportedAndLeavesTheTargetAlone) {
  QTemporaryDir dir;
  const QString path = dir.filePath("blob.json");
  writeFileAtomically(path, "before");
  EXPECT_THROW(writeFileAtomically(dir.filePath("missing/blob.json"), "x"), std::runtime_error);
  ASSERT_TRUE(QDir().mkpath(path + ".tmp"));
  EXPECT_THROW(writeFileAtomically(path, "after"), std::runtime_error);
  EXPECT_EQ(readFile(path), "before");
}

}  // namespace
}  // namespace nerovik::storage
