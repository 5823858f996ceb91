#pragma once

#include <qcoro/qcorotask.h>
#include <exception>
#include <functional>
#include <memory>
#include <optional>

#include "app/runtime/event.h"

namespace nerovik::runtime {

// Shares one pending call among every caller that arrives while it runs. A failure reaches all
// of them and is then forgotten, so the next call starts anew; the result itself is not kept.
template <class T>
class SingleFlight {
 public:
  template <class Start>
  QCoro::Task<T> run(Start start) {
    // The callable travels behind a shared pointer: g++ 12 destroys a coroutine parameter of
    // closure type twice when the closure owns its captures.
    return runHeld(std::make_shared<std::function<QCoro::Task<T>()>>(std::move(start)));
  }

  bool pending() const { return flight_ != nullptr; }

 private:
  QCoro::Task<T> runHeld(std::shared_ptr<std::function<QCoro::Task<T>()>> start) {
    if (auto flight = flight_) {
      co_await flight->done.wait();
      if (flight->error) std::rethrow_exception(flight->error);
      // A copy for each caller: QCoro's co_return moves from a named value it is handed.
      co_return T(*flight->value);
    }
    auto flight = std::make_shared<Flight>();
    flight_ = flight;
    try {
      auto task = (*start)();
      flight->value = co_await std::move(task);
    } catch (...) {
      flight->error = std::current_exception();
    }
    if (flight_ == flight) flight_.reset();
    flight->done.set();
    if (flight->error) std::rethrow_exception(flight->error);
    co_return T(*flight->value);
  }

  struct Flight {
    Event done;
    std::optional<T> value;
    std::exception_ptr error;
  };
  std::shared_ptr<Flight> flight_;
};

}  // namespace nerovik::runtime
