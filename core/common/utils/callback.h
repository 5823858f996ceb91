#pragma once
// `Callback<T>`: registered functions that `Emit` calls with a value, each in a task of its
// own (the tunnel's rule-update callbacks).
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <thread>

#include "common/errors/errors.h"

namespace tarsel::common::utils {

template <class T>
class Callback {
 public:
  using Function = std::function<void(const T&)>;

  // Removes its function from the list on the first Close; later calls do nothing.
  class Closer {
   public:
    Error Close() {
      std::call_once(once_, [this] { callback_->Remove(element_); });
      return {};
    }

   private:
    friend class Callback;
    Closer(Callback* owner, typename std::list<Function>::iterator element)
        : callback_(owner), element_(element) {}
    Callback* callback_;
    typename std::list<Function>::iterator element_;
    std::once_flag once_;
  };

  Callback() = default;
  Callback(const Callback&) = delete;
  Callback& operator=(const Callback&) = delete;

  // Appends `fn` and returns the registration. The list must outlive its registrations.
  std::shared_ptr<Closer> Register(Function fn) {
    std::unique_lock lock(mutex_);
    auto element = list_.insert(list_.end(), std::move(fn));
    return std::shared_ptr<Closer>(new Closer(this, element));
  }

  // Starts one task per registered function, in list order, and returns without waiting.
  void Emit(const T& value) {
    std::shared_lock lock(mutex_);
    for (const auto& fn : list_) {
      std::thread([fn, value] { fn(value); }).detach();
    }
  }

 private:
  void Remove(typename std::list<Function>::iterator element) {
    std::unique_lock lock(mutex_);
    list_.erase(element);
  }

  std::list<Function> list_;
  std::shared_mutex mutex_;
};

}  // namespace tarsel::common::utils
