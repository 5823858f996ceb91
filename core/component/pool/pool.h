#pragma once
// A pool of reusable objects with idle expiry: Get hands out an idle item young enough, else
// a new one from the factory; Put keeps an item for reuse while there is room.
#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>

#include "common/errors/result.h"

namespace tarsel::component::pool {

template <class T>
class Pool {
 public:
  using Factory = std::function<boost::asio::awaitable<Result<T>>()>;
  using Evict = std::function<void(T)>;
  using Clock = std::chrono::steady_clock;

  struct Options {
    size_t size = 10;
    int64_t max_age_ms = 0;  // 0: no limit
    Evict evict;
  };

  Pool(Factory factory, Options options) : factory_(std::move(factory)), opt_(std::move(options)) {}
  ~Pool() {
    for (auto& e : idle_) {
      if (opt_.evict) opt_.evict(std::move(e.item));
    }
  }

  boost::asio::awaitable<Result<T>> Get() {
    auto now = Clock::now();
    for (;;) {
      std::optional<Entry> entry;
      {
        std::lock_guard lock(mu_);
        if (idle_.empty()) break;
        entry.emplace(std::move(idle_.front()));
        idle_.pop_front();
      }
      auto idle_ms =
          std::chrono::duration_cast<std::chrono::milliseconds>(now - entry->put_at).count();
      if (opt_.max_age_ms > 0 && idle_ms > opt_.max_age_ms) {
        if (opt_.evict) opt_.evict(std::move(entry->item));
        continue;
      }
      co_return std::move(entry->item);
    }
    co_return co_await factory_();
  }

  void Put(T item) {
    {
      std::lock_guard lock(mu_);
      if (idle_.size() < opt_.size) {
        idle_.push_back(Entry{std::move(item), Clock::now()});
        return;
      }
    }
    if (opt_.evict) opt_.evict(std::move(item));
  }

 private:
  struct Entry {
    T item;
    Clock::time_point put_at;
  };
  Factory factory_;
  Options opt_;
  std::mutex mu_;
  std::deque<Entry> idle_;
};

}  // namespace tarsel::component::pool
