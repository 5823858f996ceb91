#pragma once
// A test double: a listener that hands out the connections queued into it.
#include <deque>
#include <mutex>

#include "platform/namedpipe/named_pipe.h"

namespace platform::namedpipe {

class FakePipeListener final : public PipeListener {
 public:
  void Push(std::unique_ptr<PipeConn> c) {
    std::lock_guard lock(mu_);
    queue_.push_back(std::move(c));
  }
  std::unique_ptr<PipeConn> Accept(std::string* error) override {
    std::lock_guard lock(mu_);
    if (closed_ || queue_.empty()) {
      if (error) *error = "listener closed";
      return nullptr;
    }
    auto c = std::move(queue_.front());
    queue_.pop_front();
    return c;
  }
  void Close() override {
    std::lock_guard lock(mu_);
    closed_ = true;
  }

 private:
  std::mutex mu_;
  std::deque<std::unique_ptr<PipeConn>> queue_;
  bool closed_ = false;
};

}  // namespace platform::namedpipe
