#include "transport/wireguard/crypt_workers.h"

namespace tarsel::transport::wireguard {

CryptWorkers::CryptWorkers(size_t helpers) {
  for (size_t i = 0; i < helpers; ++i)
    threads_.emplace_back([this] { Work(); });
}

CryptWorkers::~CryptWorkers() {
  {
    std::lock_guard lock(mutex_);
    stop_ = true;
  }
  wake_.notify_all();
  for (auto& t : threads_)
    t.join();
}

void CryptWorkers::Drain(std::unique_lock<std::mutex>& lock) {
  while (job_ && next_ < count_) {
    const size_t index = next_++;
    const auto* job = job_;
    lock.unlock();
    (*job)(index);
    lock.lock();
    if (++finished_ == count_) done_.notify_all();
  }
}

void CryptWorkers::Work() {
  std::unique_lock lock(mutex_);
  unsigned long seen = batch_;
  for (;;) {
    wake_.wait(lock, [&] { return stop_ || batch_ != seen; });
    if (stop_) return;
    seen = batch_;
    Drain(lock);
  }
}

void CryptWorkers::Run(size_t count, const std::function<void(size_t)>& job) {
  if (count == 0) return;
  std::unique_lock lock(mutex_);
  job_ = &job;
  count_ = count;
  next_ = finished_ = 0;
  ++batch_;
  wake_.notify_all();
  Drain(lock);
  done_.wait(lock, [&] { return finished_ == count_; });
  job_ = nullptr;
}

}  // namespace tarsel::transport::wireguard
