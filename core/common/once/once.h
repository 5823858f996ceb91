#pragma once
// A once-only guard that can tell whether it has run and can be reset, and functions that
// run once and remember their outcome.
//
// std::call_once cannot be asked whether it ran nor reset, and it retries after a throwing
// call; this guard counts a call that threw as done, so the fault is raised again instead.
#include <atomic>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace tarsel::common::once {

class Once {
 public:
  // Runs `f` if no call has run yet; callers that arrive meanwhile wait until it ends. A call
  // that throws still counts as done.
  template <class F>
  void Do(F&& f) {
    if (done_.load() == 1) return;
    std::lock_guard lock(mu_);
    if (done_.load() == 1) return;
    struct MarkDone {
      std::atomic<uint32_t>& done;
      ~MarkDone() { done.store(1); }
    } mark{done_};
    std::forward<F>(f)();
  }

  bool Done() const { return done_.load() == 1; }

  // Makes the guard runnable again; waits for a run in progress.
  void Reset() {
    std::lock_guard lock(mu_);
    done_.store(0);
  }

 private:
  std::atomic<uint32_t> done_{0};
  std::mutex mu_;
};

inline bool Done(const Once& once) {
  return once.Done();
}
inline void Reset(Once& once) {
  once.Reset();
}

// g runs f on its first call only and returns its result on every call. If f threw, the first
// call propagates the exception and every later call throws it again.
template <class T>
std::function<T()> OnceValue(std::function<T()> f) {
  struct State {
    Once once;
    std::function<T()> f;
    std::optional<T> result;
    std::exception_ptr fault;
  };
  auto state = std::make_shared<State>();
  state->f = std::move(f);
  return [state] {
    state->once.Do([&] {
      try {
        state->result.emplace(state->f());
      } catch (...) {
        state->fault = std::current_exception();
        throw;
      }
      state->f = nullptr;
    });
    if (!state->result) std::rethrow_exception(state->fault);
    return *state->result;
  };
}

// Like OnceValue, for an f without a result.
inline std::function<void()> OnceFunc(std::function<void()> f) {
  std::function<bool()> run = OnceValue<bool>([f = std::move(f)] {
    f();
    return true;
  });
  return [run = std::move(run)] { run(); };
}

}  // namespace tarsel::common::once
