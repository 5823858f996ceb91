#pragma once

#include <qcoro/qcorotask.h>
#include <QString>
#include <exception>
#include <memory>
#include <optional>

#include "app/runtime/clock.h"
#include "app/runtime/event.h"

namespace nerovik::runtime {

// How an awaited call with a time-out ended.
enum class Outcome { answered, timedOut, lost };

// The value of a call with a time-out: the answer, or the typed default when it timed out or
// the other side was lost (`error` then says why).
template <class T>
struct Timed {
  T value{};
  Outcome outcome = Outcome::answered;
  QString error;

  bool answered() const { return outcome == Outcome::answered; }
};

namespace detail {

template <class T>
struct Race {
  std::optional<Timed<T>> result;
  Event decided;
  Clock::TimerId timer = 0;

  void decide(Timed<T> timed) {
    if (result) return;  // a late answer or a late time-out completes nobody
    result = std::move(timed);
    if (timer != 0) appClock().cancelTimer(timer);
    decided.set();
  }
};

// Runs detached: it outlives the waiter when the time-out wins.
template <class T>
QCoro::Task<> awaitAnswer(QCoro::Task<T> task, T fallback, std::shared_ptr<Race<T>> race) {
  try {
    T value = co_await std::move(task);
    race->decide(Timed<T>{std::move(value), Outcome::answered, {}});
  } catch (const std::exception& failure) {
    race->decide(Timed<T>{std::move(fallback), Outcome::lost, QString::fromUtf8(failure.what())});
  } catch (...) {
    race->decide(Timed<T>{std::move(fallback), Outcome::lost, QStringLiteral("unknown error")});
  }
}

}  // namespace detail

// Awaits `task` for at most `limit`. A failing task (an exception: the peer was lost) or the
// time-out gives `fallback`; the outcome tells the three cases apart.
template <class T>
QCoro::Task<Timed<T>> withTimeout(QCoro::Task<T> task, Millis limit, T fallback) {
  auto race = std::make_shared<detail::Race<T>>();
  race->timer = appClock().startTimer(limit, [race, fallback] {
    race->timer = 0;
    race->decide(Timed<T>{fallback, Outcome::timedOut, QStringLiteral("timed out")});
  });
  detail::awaitAnswer<T>(std::move(task), fallback, race);
  co_await race->decided.wait();
  co_return std::move(*race->result);
}

}  // namespace nerovik::runtime
