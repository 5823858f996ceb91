#pragma once
// Context: the cancellation context of one operation (a dial, a handshake, a DNS request).
//
// A context ends when it is cancelled, when its parent ends or when its deadline passes; then
// Err() tells why and the functions registered with AfterFunc run. It is shared between
// executors, so it guards its state with a mutex; an after-function runs on the thread that
// ended the context and must only post work to the executor that owns what it touches.
#include <functional>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "common/errors/errors.h"
#include "common/net/conn/conn.h"

namespace tarsel::common::cancel {

extern const Error kCanceled;          // "context canceled"
extern const Error kDeadlineExceeded;  // "context deadline exceeded"

class Context;
using ContextPtr = std::shared_ptr<Context>;
using CancelFunc = std::function<void()>;

class Context : public std::enable_shared_from_this<Context> {
 public:
  // The context that never ends.
  static ContextPtr Background();
  static std::pair<ContextPtr, CancelFunc> WithCancel(const ContextPtr& parent);
  // Ends at `deadline` too; the timer runs on `ex`.
  static std::pair<ContextPtr, CancelFunc> WithDeadline(const ContextPtr& parent,
                                                        common::net::conn::Executor ex,
                                                        common::net::conn::Deadline deadline);

  // False for a context that can never end.
  bool CanEnd() const { return can_end_; }
  common::net::conn::Deadline Deadline() const { return deadline_; }
  // Empty while the context runs.
  Error Err() const;

  // Registers f to run once when the context ends (at once when it has ended). The returned
  // stop unregisters f and returns true when f had not started.
  std::function<bool()> AfterFunc(std::function<void()> f);

  Context(bool can_end, common::net::conn::Deadline deadline);
  void End(const Error& why);

 private:
  const bool can_end_;
  common::net::conn::Deadline deadline_;
  mutable std::mutex mu_;
  Error err_;
  uint64_t next_id_ = 0;
  std::vector<std::pair<uint64_t, std::function<void()>>> after_;
  std::shared_ptr<void> timer_;
};

}  // namespace tarsel::common::cancel
