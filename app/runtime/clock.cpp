/*
 * Supplies the app's clock, built on Qt timers: callers get the installed clock if there is one,
 * otherwise a system clock created on first use, whose monotonic time counts from that moment.
 */
#include "app/runtime/clock.h"

#include <QElapsedTimer>
#include <QTimer>
#include <map>
#include <memory>

namespace nerovik::runtime {
namespace {

class SystemClock final : public Clock {
 public:
  SystemClock() { elapsed_.start(); }

  QDateTime now() const override { return QDateTime::currentDateTime(); }
  Millis monotonic() const override { return Millis(elapsed_.elapsed()); }

  TimerId startTimer(Millis delay, std::function<void()> fire) override {
    TimerId id = ++lastId_;
    auto timer = std::make_unique<QTimer>();
    timer->setSingleShot(true);
    timer->setTimerType(Qt::PreciseTimer);
    QObject::connect(timer.get(), &QTimer::timeout, [this, id, fire = std::move(fire)] {
      // The timer is deleted later: it is the sender of the signal being delivered.
      if (auto it = timers_.find(id); it != timers_.end()) {
        it->second.release()->deleteLater();
        timers_.erase(it);
      }
      // The entry is already gone here, so the callback may cancel its own id or start new timers.
      // The callback itself lives in the timer's connection, which the deferred delete keeps alive
      // while it runs.
      fire();
    });
    timer->start(delay);
    timers_.emplace(id, std::move(timer));
    return id;
  }

  void cancelTimer(TimerId id) override { timers_.erase(id); }

 private:
  QElapsedTimer elapsed_;
  TimerId lastId_ = 0;
  std::map<TimerId, std::unique_ptr<QTimer>> timers_;
};

Clock* installed = nullptr;

}  // namespace

Clock& appClock() {
  if (installed) return *installed;
  static SystemClock system;
  return system;
}

void setAppClock(Clock* clock) {
  installed = clock;
}

}  // namespace nerovik::runtime
