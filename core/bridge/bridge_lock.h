#pragma once
// The bridge lock: plain and not reentrant, and it may be released by another thread than the
// one that took it ("changeProxy" takes it in the request's task and its background task
// releases it), which std::mutex does not allow.
#include <semaphore>

namespace tarsel::bridge {

class HandOverLock {
 public:
  void lock() { slot_.acquire(); }
  void unlock() { slot_.release(); }

 private:
  std::binary_semaphore slot_{1};
};

}  // namespace tarsel::bridge
