#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <filesystem>
#include <fstream>

#include "platform/process/process.h"

namespace platform::process {
namespace {

namespace fs = std::filesystem;

class ProcessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("nv-process-test-" + std::to_string(::getpid()));
    fs::create_directories(dir_);
    program_ = dir_ / "program";
    fs::copy_file(NV_TEST_CHILD, program_, fs::copy_options::overwrite_existing);
  }
  void TearDown() override { fs::remove_all(dir_); }

  static std::string ReadAll(PinnedExecutable& exe) {
    std::string content;
    std::array<char, 4096> buf;
    for (;;) {
      ReadResult r = exe.Read(buf);
      EXPECT_FALSE(r.error) << *r.error;
      if (r.error || r.size == 0) return content;
      content.append(buf.data(), r.size);
    }
  }

  static std::string FirstLine(ChildProcess& child) {
    auto err = child.TakeErrorOutput();
    std::string line;
    char c;
    while (err->Read({&c, 1}).size == 1 && c != '\n')
      line += c;
    return line;
  }

  fs::path dir_;
  fs::path program_;
};

TEST_F(ProcessTest, StartsWithArgumentEnvironmentAndPipedErrorOutput) {
  auto launcher = MakeSystemLauncher();
  auto exe = launcher->Open(program_);
  ASSERT_TRUE(exe);
  EXPECT_EQ(ReadAll(*exe).size(), fs::file_size(program_));
  StartResult started = exe->Start({"47000"}, {{"NV_TEST_VALUE", "abc"}});
  ASSERT_TRUE(started.process) << started.error;
  EXPECT_EQ(FirstLine(*started.process), "child 47000 abc");
  started.process->Terminate();
  EXPECT_TRUE(started.process->WaitForExit(std::chrono::seconds(5)));
  EXPECT_TRUE(started.process->WaitForExit(std::chrono::seconds(0)));
}

// The file at the path changes after it was read (the window between check and start): what
// starts is still what was read.
TEST_F(ProcessTest, RunsWhatWasReadWhenTheFileIsSwappedOrRewritten) {
  const std::string script = "#!/bin/sh\necho swapped >&2\n";
  for (bool in_place : {false, true}) {
    SCOPED_TRACE(in_place ? "rewritten in place" : "replaced by rename");
    fs::copy_file(NV_TEST_CHILD, program_, fs::copy_options::overwrite_existing);
    auto exe = MakeSystemLauncher()->Open(program_);
    ASSERT_TRUE(exe);
    ReadAll(*exe);
    if (in_place) {
      std::ofstream(program_, std::ios::binary | std::ios::trunc) << script;
    } else {
      fs::path other = dir_ / "other";
      std::ofstream(other, std::ios::binary) << script;
      fs::permissions(other, fs::perms::owner_all);
      fs::rename(other, program_);
    }
    StartResult started = exe->Start({"80"}, {});
    ASSERT_TRUE(started.process) << started.error;
    EXPECT_EQ(FirstLine(*started.process), "child 80 -");
    started.process->Terminate();
    EXPECT_TRUE(started.process->WaitForExit(std::chrono::seconds(5)));
  }
}

TEST_F(ProcessTest, RefusesWhatIsNotARegularFileAndStartBeforeTheEnd) {
  auto launcher = MakeSystemLauncher();
  EXPECT_FALSE(launcher->Open((dir_ / "missing").string()));
  EXPECT_FALSE(launcher->Open(dir_.string()));
  fs::path fifo = dir_ / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_FALSE(launcher->Open(fifo.string()));

  auto exe = launcher->Open(program_);
  ASSERT_TRUE(exe);
  StartResult started = exe->Start({"80"}, {});
  EXPECT_FALSE(started.process);
  EXPECT_FALSE(started.error.empty());
}

TEST_F(ProcessTest, ReportsAnExecFailureAsOsErrorText) {
  fs::path text = dir_ / "not-a-program";
  std::ofstream(text) << "plain text\n";
  auto exe = MakeSystemLauncher()->Open(text);
  ASSERT_TRUE(exe);
  ReadAll(*exe);
  StartResult started = exe->Start({"80"}, {});
  EXPECT_FALSE(started.process);
  EXPECT_EQ(started.error, "Exec format error (os error 8)");
}

}  // namespace
}  // namespace platform::process
