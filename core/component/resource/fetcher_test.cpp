/*
 * Runs the fetcher against scripted downloads and a fake clock, so that hours of refreshing pass
 * without real waiting, and checks the recorded waits, the installed values and the copy on disk.
 * Tests of the refresh loop work in two steps: RunInitial finishes the first load and leaves the
 * loop queued, then a second run of the io_context drives the loop until the fake clock or Close
 * ends it. Tests with an interval of zero have no loop and call Update or SideUpdate themselves.
 * The file watcher test differs: it uses the real clock, a real file and a thread of its own.
 */
#include "component/resource/fetcher.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <boost/asio/io_context.hpp>
#include <deque>
#include <future>
#include <thread>

#include "common/net/conn/run_for_test.h"
#include "component/resource/safe_write.h"
#include "support/temp_dir.h"

namespace tarsel::component::resource {
namespace {

using namespace std::chrono_literals;
using nerovik::testing::TempDir;

// A download whose answers the test scripts; an empty script answers with an error.
class ScriptedVehicle final : public Vehicle {
 public:
  explicit ScriptedVehicle(std::string path) : path_(std::move(path)) {}
  std::deque<Result<std::string>> answers;
  int reads = 0;
  std::function<void(int reads)> on_read;

  std::string Path() const override { return path_; }
  std::string Proxy() const override { return ""; }
  // Ignores the held hash and so never gives the empty "unchanged" content of a 304; repeated text
  // is recognised by the fetcher comparing digests.
  constant::Task<Result<Content>> Read(context::ContextPtr, common::utils::HashType) override {
    ++reads;
    // Runs before an answer is taken, so a test can act in the middle of a download.
    if (on_read) on_read(reads);
    if (answers.empty()) co_return Error::New("502 Bad Gateway");
    Result<std::string> next = answers.front();
    answers.pop_front();
    if (!next.ok()) co_return next.error();
    Content c;
    c.hash = common::utils::MakeHash(*next);
    c.bytes = *next;
    co_return c;
  }
  // HTTP makes the fetcher start the timed loop instead of a file watcher, and makes it keep a
  // copy of what it loads.
  VehicleType Type() const override { return VehicleType::HTTP; }
  std::string Url() const override { return ""; }
  Error Write(const std::string& content) override { return SafeWrite(path_, content); }

 private:
  std::string path_;
};

// The value is the content's number of lines; content starting with "bad" does not parse.
Result<int> CountLines(const std::string& content) {
  // Matches at position 0 only, so "a\nbad\n" parses and gives 2. A last line without a newline is
  // not counted, and empty content parses as 0.
  if (content.rfind("bad", 0) == 0) return Error::New("not a list");
  return static_cast<int>(std::count(content.begin(), content.end(), '\n'));
}

// A clock that stands still unless a wait moves it; it records every wait and ends the loop
// after `max_waits`.
struct FakeTime {
  // Fifty years past the epoch, because FirstWait takes an update time equal to the epoch as "no
  // update yet".
  SystemTime now = SystemTime{} + std::chrono::hours(24 * 365 * 50);
  std::vector<Duration> waits;
  size_t max_waits = 0;

  FetcherClock Clock() {
    return FetcherClock{[this] { return now; },
                        [this](context::ContextPtr life, Duration d) -> constant::Task<bool> {
                          // The limit is checked before recording, so `waits` never grows past
                          // `max_waits`, and the refresh after the last recorded wait still runs.
                          // With 0 the loop ends at its first wait.
                          if (life->Err() || waits.size() >= max_waits) co_return false;
                          waits.push_back(d);
                          // Duration::min() and other waits that are not positive are recorded but
                          // must not turn the clock back.
                          if (d > Duration::zero()) now += d;
                          co_return true;
                        }};
  }
};

class FetcherTest : public ::testing::Test {
 protected:
  // Removes the copy left by an earlier case, which Initial would otherwise load before asking the
  // vehicle. The new vehicle starts with an empty script, so answers are added after this call.
  std::shared_ptr<Fetcher<int>> Make(Duration interval) {
    std::filesystem::remove(dir_.File("sub/copy.yaml"));
    vehicle_ = std::make_shared<ScriptedVehicle>(dir_.File("sub/copy.yaml"));
    return std::make_shared<Fetcher<int>>(
        "sub", interval, vehicle_, CountLines, [this](const int& v) { installed_.push_back(v); },
        time_.Clock());
  }
  // Runs Initial alone; the refresh loop it starts waits for the next ioc_.run().
  Result<std::optional<int>> RunInitial(const std::shared_ptr<Fetcher<int>>& f) {
    std::optional<Result<std::optional<int>>> out;
    boost::asio::co_spawn(
        ioc_,
        [&out, f, this]() -> constant::Task<void> {
          // The result is stored before stop(), since run() returns after that and `out` is read
          // at once.
          out.emplace(co_await f->Initial());
          ioc_.stop();
        },
        boost::asio::detached);
    // A stopped io_context returns from run() immediately until it is restarted.
    ioc_.restart();
    ioc_.run();
    return std::move(*out);
  }

  TempDir dir_{"nv-fetcher"};
  boost::asio::io_context ioc_;
  FakeTime time_;
  std::shared_ptr<ScriptedVehicle> vehicle_;
  // Values passed to on_update, in order; unchanged or rejected content adds nothing.
  std::vector<int> installed_;
};

TEST_F(FetcherTest, FailuresShortenTheWaitByBackoffAndSuccessRestoresTheInterval) {
  struct Case {
    Duration interval;
    int failures;  // the first download included
    std::vector<Duration> waits;
  };
  const Case cases[] = {
      // No copy and a failing first download: the first retry comes at once.
      {3600s, 3, {Duration::min(), 40s, 80s, 3600s}},
      {3600s, 1, {Duration::min(), 3600s, 3600s}},
      // An interval of 10 s or less is never shortened.
      {5s, 3, {Duration::min(), 5s, 5s, 5s}},
  };
  for (const Case& c : cases) {
    time_.waits.clear();
    time_.max_waits = c.waits.size();
    auto f = Make(c.interval);
    for (int i = 0; i < c.failures; ++i)
      vehicle_->answers.push_back(Error::New("404 Not Found"));
    // Five good answers outlast the loop in every case, so that an empty script adds no failure of
    // its own.
    for (int i = 0; i < 5; ++i)
      vehicle_->answers.push_back(std::string("a\nb\n"));
    auto first = RunInitial(f);
    EXPECT_FALSE(first.ok());
    ioc_.restart();
    ioc_.run();  // the refresh loop, until the clock ends it
    EXPECT_EQ(time_.waits, c.waits) << "interval " << c.interval.count();
    f->Close();
  }
}

TEST_F(FetcherTest, UnchangedContentIsNotParsedAgainAndOnlyTouchesTheCopy) {
  // A zero interval starts no refresh loop, so the only reads are those made here.
  auto f = Make(0s);
  vehicle_->answers = {std::string("a\n"), Error::New("502 Bad Gateway"), std::string("a\n")};
  auto first = RunInitial(f);
  ASSERT_TRUE(first.ok()) << first.error().text();
  EXPECT_EQ(*first, std::optional<int>(1));
  EXPECT_EQ(dir_.Read("sub/copy.yaml"), "a\n");
  struct stat st {};
  ASSERT_EQ(stat(dir_.File("sub/copy.yaml").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(stat(dir_.File("sub").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  auto failed = common::net::conn::RunTask(ioc_, f->Update());
  EXPECT_FALSE(failed.ok());
  EXPECT_EQ(f->FailedAttempts(), 1u);
  // Set back an hour so that the touch by the unchanged load shows in the file time.
  std::filesystem::last_write_time(dir_.File("sub/copy.yaml"),
                                   std::filesystem::file_time_type::clock::now() - 1h);
  time_.now += 1h;
  auto same = common::net::conn::RunTask(ioc_, f->Update());
  ASSERT_TRUE(same.ok());
  EXPECT_TRUE(same->same);
  EXPECT_FALSE(same->value);
  // Still one entry: equal digests return before the parser and on_update are reached.
  EXPECT_EQ(installed_, std::vector<int>{1});
  EXPECT_EQ(f->FailedAttempts(), 0u);
  // The update time comes from the fake clock, while the copy's file time below is set from the
  // real one.
  EXPECT_EQ(f->UpdatedAt(), time_.now);
  EXPECT_GT(std::filesystem::last_write_time(dir_.File("sub/copy.yaml")),
            std::filesystem::file_time_type::clock::now() - 1min);
}

TEST_F(FetcherTest, ContentThatDoesNotParseKeepsValueAndCopyByteForByte) {
  auto f = Make(0s);
  vehicle_->answers = {std::string("a\nb\n"), std::string("bad<html>")};
  ASSERT_TRUE(RunInitial(f).ok());
  const SystemTime loaded_at = f->UpdatedAt();
  // Moved on so that an update time wrongly set by a rejected load would differ from `loaded_at`.
  time_.now += 1h;
  auto pulled = common::net::conn::RunTask(ioc_, f->Update());
  ASSERT_FALSE(pulled.ok());
  EXPECT_EQ(pulled.error().text(), "not a list");
  auto side = f->SideUpdate("bad side");
  EXPECT_FALSE(side.ok());
  // The parser runs before the copy is written, so rejected content never reaches the disk.
  EXPECT_EQ(dir_.Read("sub/copy.yaml"), "a\nb\n");
  EXPECT_EQ(installed_, std::vector<int>{2});
  EXPECT_EQ(f->UpdatedAt(), loaded_at);

  auto good = f->SideUpdate("x\ny\nz\n");
  ASSERT_TRUE(good.ok());
  EXPECT_EQ(dir_.Read("sub/copy.yaml"), "x\ny\nz\n");
  EXPECT_EQ(installed_, (std::vector<int>{2, 3}));
}

TEST_F(FetcherTest, LocalCopyDecidesTheFirstWaitAndAnOldOneForcesARefresh) {
  struct Case {
    Duration age;
    Duration first_wait;
    int reads;  // by the end of the first timed refresh, a forced one included
  };
  // An interval of 1 h less an age of 10 min leaves 50 min. At 2 h the forced read comes first,
  // but the wait was computed before it as 1 h - 2 h = -1 h, so a second read follows at once.
  const Case cases[] = {{10min, 50min, 1}, {2h, -1h, 2}};
  for (const Case& c : cases) {
    time_.waits.clear();
    time_.max_waits = 1;
    auto f = Make(1h);
    std::filesystem::create_directories(dir_.File("sub"));
    dir_.Write("sub/copy.yaml", "a\n");
    std::filesystem::last_write_time(dir_.File("sub/copy.yaml"),
                                     std::chrono::file_clock::from_sys(time_.now - c.age));
    // One answer is enough: in the 2 h case the second read finds the script empty and fails, yet
    // still counts as a read.
    vehicle_->answers = {std::string("a\n")};
    auto first = RunInitial(f);
    ASSERT_TRUE(first.ok()) << first.error().text();
    EXPECT_EQ(*first, std::optional<int>(1));
    ioc_.restart();
    ioc_.run();
    ASSERT_EQ(time_.waits.size(), 1u);
    EXPECT_EQ(std::chrono::duration_cast<std::chrono::seconds>(time_.waits[0]),
              std::chrono::duration_cast<std::chrono::seconds>(c.first_wait))
        << "age " << c.age.count();
    EXPECT_EQ(vehicle_->reads, c.reads);
    f->Close();
  }
}

// A copy that does not parse and one that cannot be read are both passed over for the vehicle;
// neither becomes a value (a folder at the copy's path reads as no bytes, which parse).
TEST_F(FetcherTest, CopyThatDoesNotParseOrCannotBeReadIsPassedOverForTheVehicle) {
  for (const bool folder : {false, true}) {
    time_.waits.clear();
    time_.max_waits = 0;
    installed_.clear();
    auto f = Make(1h);
    std::filesystem::create_directories(dir_.File("sub"));
    if (folder) {
      // A folder has a modification time too, so Initial gets as far as reading it, and the read
      // fails.
      std::filesystem::create_directory(dir_.File("sub/copy.yaml"));
    } else {
      dir_.Write("sub/copy.yaml", "bad copy\n");
    }
    vehicle_->answers = {std::string("a\nb\n")};
    auto first = RunInitial(f);
    EXPECT_EQ(vehicle_->reads, 1) << "folder " << folder;
    if (folder) {
      // The download cannot replace a folder: the load fails, with no value from the folder.
      EXPECT_FALSE(first.ok());
      // on_update comes after the write, so a value whose copy could not be written is not
      // installed.
      EXPECT_TRUE(installed_.empty());
    } else {
      ASSERT_TRUE(first.ok()) << first.error().text();
      EXPECT_EQ(*first, std::optional<int>(2));
    }
    f->Close();
    std::filesystem::remove_all(dir_.File("sub/copy.yaml"));
  }
}

TEST_F(FetcherTest, WatchedLocalFileReloadsOncePerBurstOfWrites) {
  const std::string path = dir_.Write("list.yaml", "a\n");
  std::vector<int> installed;
  auto f =
      std::make_shared<Fetcher<int>>("local", 1h, std::make_shared<FileVehicle>(path), CountLines,
                                     [&installed](const int& v) { installed.push_back(v); });
  // Keeps run() from returning while the watcher is idle and nothing is queued.
  auto work = boost::asio::make_work_guard(ioc_);
  std::thread engine([this] { ioc_.run(); });
  std::promise<Result<std::optional<int>>> first;
  boost::asio::co_spawn(
      ioc_, [&first, f]() -> constant::Task<void> { first.set_value(co_await f->Initial()); },
      boost::asio::detached);
  // Initial starts the watcher before it returns, so waiting here ensures that the writes below
  // are watched.
  ASSERT_TRUE(first.get_future().get().ok());
  for (int i = 2; i <= 4; ++i) {
    std::string text;
    for (int line = 0; line < i; ++line)
      text += "x\n";
    dir_.Write("list.yaml", text);
    // The writes must follow each other faster than the watcher's delay to count as one burst.
    std::this_thread::sleep_for(20ms);
  }
  // Has to outlast the watcher's delay and the reload that follows it.
  std::this_thread::sleep_for(500ms);
  f->Close();
  work.reset();
  // `installed` is filled on the engine thread, so it is read only after the join.
  engine.join();
  // The first load, then one reload of the burst's last state; the file was never rewritten.
  EXPECT_EQ(installed, (std::vector<int>{1, 4}));
  EXPECT_EQ(dir_.Read("list.yaml"), "x\nx\nx\nx\n");
}

TEST_F(FetcherTest, CloseDuringARefreshEndsTheRefreshLoop) {
  // Far more than the loop should use, so that Close and not the clock's limit is what ends it.
  time_.max_waits = 100;
  auto f = Make(1h);
  vehicle_->answers = {std::string("a\n"), std::string("a\nb\n")};
  vehicle_->on_read = [&f](int reads) {
    // The second read is the first timed refresh. It still completes, and the next Sleep sees the
    // ended life and returns false before recording a wait.
    if (reads == 2) f->Close();
  };
  ASSERT_TRUE(RunInitial(f).ok());
  ioc_.restart();
  ioc_.run();
  EXPECT_EQ(time_.waits, std::vector<Duration>{Duration(1h)});
  EXPECT_EQ(vehicle_->reads, 2);
}

}  // namespace
}  // namespace tarsel::component::resource
