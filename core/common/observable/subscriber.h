#pragma once
// One subscriber of an `Observable`: its queue of up to 200 items.
#include <memory>
#include <mutex>

#include "common/observable/channel.h"

namespace tarsel::common::observable {

inline constexpr size_t kSubscriberCapacity = 200;

template <class T>
using Subscription = std::shared_ptr<Channel<T>>;

template <class T>
class Subscriber {
 public:
  Subscriber() : buffer_(std::make_shared<Channel<T>>(kSubscriberCapacity)) {}

  // Queues the item. A subscriber whose queue is full (it stopped reading) loses the item
  // instead of holding up the stream and with it every log call.
  void Emit(const T& item) { buffer_->TrySend(item); }

  const Subscription<T>& Out() const { return buffer_; }

  // Closes the queue; later calls do nothing.
  void Close() {
    std::call_once(once_, [this] { buffer_->Close(); });
  }

 private:
  Subscription<T> buffer_;
  std::once_flag once_;
};

}  // namespace tarsel::common::observable
