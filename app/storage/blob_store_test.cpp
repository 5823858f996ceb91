#include "app/storage/blob_store.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include "app/runtime/manual_clock.h"
#include "app/storage/storage_test_support.h"

namespace nerovik::storage {
namespace {

using runtime::Millis;
using testing::filesIn;
using testing::readFile;
using testing::writeFile;

// The debug-console lines printed while it lives.
class DebugCapture {
 public:
  DebugCapture() { previous_ = qInstallMessageHandler(&DebugCapture::handle); }
  ~DebugCapture() {
    qInstallMessageHandler(previous_);
    lines().clear();
  }
  static QStringList& lines() {
    static QStringList all;
    return all;
  }

 private:
  static void handle(QtMsgType, const QMessageLogContext&, const QString& text) {
    lines().append(text);
  }
  QtMessageHandler previous_;
};

// Completes a task whose file operations ran without waiting (they are synchronous here).
void finish(QCoro::Task<void> task) {
  ASSERT_TRUE(task.isReady());
}

class BlobStoreTest : public ::testing::Test {
 protected:
  runtime::ManualClock clock;
  QTemporaryDir home;
  PreferencesStore preferences{home.path()};
  BlobStore store{home.path(), preferences};

  QString cacheFile(const std::string& key) { return BlobStore::fileFor(cacheDir(), key); }
  QString cacheDir() { return home.filePath("cache"); }
};

TEST_F(BlobStoreTest, WritesWithin600MillisecondsGiveOneFileWriteOfTheNewest) {
  store.write("nv.delay.cache.v1", "first");
  clock.advance(Millis(300));
  store.write("nv.delay.cache.v1", "second");
  EXPECT_EQ(store.read("nv.delay.cache.v1"), "second");
  clock.advance(Millis(200));
  store.write("nv.delay.cache.v1", "third");
  EXPECT_EQ(store.read("nv.delay.cache.v1"), "third");

  // Each write restarted the timer: nothing reached the disk 600 ms after the first ones.
  clock.advance(Millis(599));
  EXPECT_FALSE(QFile::exists(cacheFile("nv.delay.cache.v1")));
  clock.advance(Millis(1));
  EXPECT_EQ(readFile(cacheFile("nv.delay.cache.v1")), "third");
  EXPECT_EQ(filesIn(cacheDir()), QStringList({"nv.delay.cache.v1.json"}));  // no ".tmp" left
  EXPECT_EQ(store.busyKeys(), 0);
  EXPECT_EQ(clock.pendingTimers(), 0);

  BlobStore nextRun(home.path(), preferences);
  EXPECT_EQ(nextRun.read("nv.delay.cache.v1"), "third");
}

TEST_F(BlobStoreTest, AStoreGoneBeforeTheDelayWritesAtOnceAndLeavesNoTimer) {
  {
    BlobStore shortLived(home.path(), preferences);
    shortLived.write("nv.gone.cache.v1", "last");
  }
  EXPECT_EQ(clock.pendingTimers(), 0);
  EXPECT_EQ(readFile(cacheFile("nv.gone.cache.v1")), "last");
}

TEST_F(BlobStoreTest, DeleteAfterWriteLeavesNoFileAndReadsAsAbsent) {
  store.write("k", "landed");
  clock.advance(Millis(600));
  ASSERT_TRUE(QFile::exists(cacheFile("k")));

  store.write("k", "pending");
  clock.advance(Millis(100));
  finish(store.remove("k"));
  EXPECT_FALSE(QFile::exists(cacheFile("k")));
  EXPECT_EQ(store.read("k"), std::nullopt);
  clock.advance(Millis(2000));
  EXPECT_FALSE(QFile::exists(cacheFile("k")));
  EXPECT_EQ(BlobStore(home.path(), preferences).read("k"), std::nullopt);
  EXPECT_EQ(store.busyKeys(), 0);
}

TEST_F(BlobStoreTest, KeysDifferingOnlyInReplacedCharactersShareAFile) {
  EXPECT_EQ(BlobStore::fileFor("/c", "a/b"), "/c/a_b.json");
  EXPECT_EQ(BlobStore::fileFor("/c", "a:b"), "/c/a_b.json");
  EXPECT_EQ(BlobStore::fileFor("/c", "nv.cache.orders.u-1_x"), "/c/nv.cache.orders.u-1_x.json");
  EXPECT_EQ(BlobStore::fileFor("/c", "../up"), "/c/.._up.json");
  EXPECT_EQ(BlobStore::fileFor("/c", "用户"), "/c/__.json");

  store.write("a/b", "slash");
  clock.advance(Millis(600));
  EXPECT_EQ(readFile(cacheDir() + "/a_b.json"), "slash");
  EXPECT_EQ(BlobStore(home.path(), preferences).read("a:b"), "slash");
}

TEST_F(BlobStoreTest, LegacyPreferencesValueMovesIntoAFileOnFirstRead) {
  ASSERT_TRUE(preferences.instance()->setString("nv.cache.orders.u1", "[1,2]"));
  EXPECT_EQ(store.read("nv.cache.orders.u1"), "[1,2]");
  EXPECT_EQ(readFile(cacheFile("nv.cache.orders.u1")), "[1,2]");
  EXPECT_FALSE(preferences.instance()->contains("nv.cache.orders.u1"));
  EXPECT_FALSE(readFile(preferences.preferencesFilePath()).contains("[1,2]"));
}

TEST_F(BlobStoreTest, UnreadableFileFallsBackToThePreferencesCopy) {
  ASSERT_TRUE(QDir().mkpath(cacheFile("k")));  // a directory where the file should be
  ASSERT_TRUE(preferences.instance()->setString("k", "kept"));
  EXPECT_EQ(store.read("k"), "kept");
}

TEST_F(BlobStoreTest, FailedFileOperationIsPrintedAndLaterOnesStillRun) {
  DebugCapture debug;
  ASSERT_TRUE(QDir().mkpath(cacheFile("k") + "/inside"));  // rename cannot replace it
  store.write("k", "blocked");
  clock.advance(Millis(600));
  ASSERT_EQ(DebugCapture::lines().size(), 1);
  EXPECT_TRUE(DebugCapture::lines()[0].startsWith("blob store: k: "))
      << DebugCapture::lines()[0].toStdString();
  EXPECT_EQ(store.busyKeys(), 0);

  ASSERT_TRUE(QDir(cacheFile("k")).removeRecursively());
  store.write("k", "free");
  clock.advance(Millis(600));
  EXPECT_EQ(readFile(cacheFile("k")), "free");
}

TEST_F(BlobStoreTest, FlushWritesEveryPendingWriteAtOnce) {
  store.write("a", "1");
  store.write("b", "2");
  store.write("c", "3");
  finish(store.remove("c"));
  finish(store.flushCaches());
  EXPECT_EQ(readFile(cacheFile("a")), "1");
  EXPECT_EQ(readFile(cacheFile("b")), "2");
  EXPECT_EQ(filesIn(cacheDir()), QStringList({"a.json", "b.json"}));
  EXPECT_EQ(clock.pendingTimers(), 0);
  EXPECT_EQ(store.busyKeys(), 0);
}

TEST_F(BlobStoreTest, OperationsOfOneKeyRunInOrderBehindASlowOne) {
  std::vector<std::string> order;
  runtime::Event gate;
  auto slow = store.serialize("k", [&]() -> QCoro::Task<void> {
    return [](runtime::Event* g, std::vector<std::string>* o) -> QCoro::Task<void> {
      co_await g->wait();
      o->push_back("slow");
    }(&gate, &order);
  });
  auto failing = store.serialize("k", [&]() -> QCoro::Task<void> {
    order.push_back("failing");
    throw std::runtime_error("disk full");
  });
  auto last = store.serialize("k", [&]() -> QCoro::Task<void> {
    order.push_back("last");
    return []() -> QCoro::Task<void> { co_return; }();
  });
  EXPECT_TRUE(order.empty());
  EXPECT_EQ(store.busyKeys(), 1);
  DebugCapture debug;
  gate.set();
  EXPECT_EQ(order, (std::vector<std::string>{"slow", "failing", "last"}));
  EXPECT_TRUE(last.isReady());
  EXPECT_EQ(store.busyKeys(), 0);
  EXPECT_EQ(DebugCapture::lines(), QStringList({"blob store: k: disk full"}));
}

TEST(BlobStoreWithoutDirectoryTest, EveryKeyLivesInThePreferences) {
  runtime::ManualClock clock;
  QTemporaryDir home;
  writeFile(home.filePath("cache"), "a file in the way");
  PreferencesStore preferences(home.path());
  BlobStore store(home.path(), preferences);
  EXPECT_EQ(store.directoryOrNone(), std::nullopt);

  store.write("k", "v");
  EXPECT_EQ(preferences.instance()->getString("k"), "v");
  EXPECT_EQ(clock.pendingTimers(), 0);
  EXPECT_EQ(BlobStore(home.path(), preferences).read("k"), "v");
  finish(store.remove("k"));
  EXPECT_FALSE(preferences.instance()->contains("k"));
}

}  // namespace
}  // namespace nerovik::storage
