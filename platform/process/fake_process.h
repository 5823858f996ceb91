#pragma once
// Test double of the process facility: programs are texts in memory, started processes are
// records the test can inspect.

#include <algorithm>
#include <cstring>
#include <mutex>

#include "platform/process/process.h"

namespace platform::process {

class FakeByteSource : public ByteSource {
 public:
  explicit FakeByteSource(std::string data, std::size_t chunk = 7)
      : data_(std::move(data)), chunk_(chunk) {}
  ReadResult Read(std::span<char> out) override {
    std::size_t n = std::min({out.size(), chunk_, data_.size() - offset_});
    std::memcpy(out.data(), data_.data() + offset_, n);
    offset_ += n;
    return {n, std::nullopt};
  }

 private:
  std::string data_;
  std::size_t chunk_;
  std::size_t offset_ = 0;
};

// What happened to one started fake process.
struct FakeProcessRecord {
  std::string path;
  std::vector<std::string> args;
  EnvironmentChanges env;
  bool terminated = false;
  bool reaped = false;
  bool closed = false;
};

class FakeChild : public ChildProcess {
 public:
  FakeChild(std::shared_ptr<FakeProcessRecord> record, std::string error_output, bool stuck)
      : record_(std::move(record)), error_output_(std::move(error_output)), stuck_(stuck) {}
  ~FakeChild() override { record_->closed = true; }
  void Terminate() override { record_->terminated = true; }
  bool WaitForExit(std::chrono::milliseconds) override {
    if (stuck_ || !record_->terminated) return false;
    record_->reaped = true;
    return true;
  }
  std::unique_ptr<ByteSource> TakeErrorOutput() override {
    if (taken_) return nullptr;
    taken_ = true;
    return std::make_unique<FakeByteSource>(error_output_);
  }

 private:
  std::shared_ptr<FakeProcessRecord> record_;
  std::string error_output_;
  bool stuck_;
  bool taken_ = false;
};

class FakeLauncher : public Launcher {
 public:
  struct Program {
    std::string content = {};
    std::string error_output = {};     // what the started process writes to standard error
    std::string start_error = {};      // non-empty: starting fails with this text
    bool ignores_termination = false;  // the process never ends
  };

  void Add(const std::string& path, Program program) {
    std::lock_guard lock(mutex_);
    programs_[path] = std::move(program);
  }

  std::vector<std::shared_ptr<FakeProcessRecord>> Started() {
    std::lock_guard lock(mutex_);
    return started_;
  }

  std::unique_ptr<PinnedExecutable> Open(const std::string& path) override {
    std::lock_guard lock(mutex_);
    auto it = programs_.find(path);
    if (it == programs_.end()) return nullptr;
    return std::make_unique<Pinned>(this, path, it->second);
  }

 private:
  class Pinned : public PinnedExecutable {
   public:
    Pinned(FakeLauncher* owner, std::string path, Program program)
        : owner_(owner),
          path_(std::move(path)),
          program_(std::move(program)),
          content_(program_.content, 4096) {}
    ReadResult Read(std::span<char> out) override {
      ReadResult r = content_.Read(out);
      if (r.size == 0) complete_ = true;
      return r;
    }
    StartResult Start(const std::vector<std::string>& args,
                      const EnvironmentChanges& env) override {
      if (!complete_) return {nullptr, "the program has not been read to its end"};
      if (!program_.start_error.empty()) return {nullptr, program_.start_error};
      auto record = std::make_shared<FakeProcessRecord>(FakeProcessRecord{path_, args, env});
      {
        std::lock_guard lock(owner_->mutex_);
        owner_->started_.push_back(record);
      }
      return {
          std::make_unique<FakeChild>(record, program_.error_output, program_.ignores_termination),
          {}};
    }

   private:
    FakeLauncher* owner_;
    std::string path_;
    Program program_;
    FakeByteSource content_;
    bool complete_ = false;
  };

  std::mutex mutex_;
  std::map<std::string, Program> programs_;
  std::vector<std::shared_ptr<FakeProcessRecord>> started_;
};

}  // namespace platform::process
