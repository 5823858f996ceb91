#pragma once

#include <qcoro/qcorotask.h>
#include <QString>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include "app/core/bridge_records.h"
#include "app/runtime/clock.h"
#include "app/runtime/event.h"
#include "app/runtime/with_timeout.h"

namespace nerovik::core {

// The result types of core requests: text, boolean, map (a JSON object) and none.
struct NoResult {};

// What a caller gets when no reply comes: the empty text, false, an empty map, none.
template <class T>
T typedDefault() {
  if constexpr (std::is_same_v<T, Json>) {
    return Json::object();
  } else {
    return T{};
  }
}

// The reply's data as the caller's type; throws when it does not fit.
template <class T>
T resultFromData(Json data) {
  if constexpr (std::is_same_v<T, bool>) {
    if (!data.is_boolean()) throw std::runtime_error("expected a boolean, got " + data.dump());
    return data.get<bool>();
  } else if constexpr (std::is_same_v<T, std::string>) {
    if (!data.is_string()) throw std::runtime_error("expected a text, got " + data.dump());
    return data.get<std::string>();
  } else if constexpr (std::is_same_v<T, Json>) {
    if (!data.is_object()) throw std::runtime_error("expected a map, got " + data.dump());
    return data;  // moved: a by-value parameter
  } else {
    static_assert(std::is_same_v<T, NoResult>);
    return NoResult{};
  }
}

// The core connection ended while the caller waited.
class CoreLost : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// One waiting caller: completed once, by a reply, by a loss, or silently when forgotten.
class ReplySlot {
 public:
  virtual ~ReplySlot() = default;
  bool done() const { return ready.isSet(); }
  // Throws when the data does not fit; the slot then stays open.
  virtual void complete(Json data) = 0;
  // Completes with the typed default; `reason` tells the caller why (empty: nobody listens).
  virtual void completeWithDefault(const QString& reason) = 0;

  runtime::Event ready;
};

template <class T>
class TypedReplySlot final : public ReplySlot {
 public:
  void complete(Json data) override {
    if (done()) return;
    value = resultFromData<T>(std::move(data));
    ready.set();
  }
  void completeWithDefault(const QString& reason) override {
    if (done()) return;
    value = typedDefault<T>();
    lostReason = reason;
    ready.set();
  }

  std::optional<T> value;
  QString lostReason;
};

// The requests waiting for their replies, by id, and the dispatch of what the core sends.
// Every entry is removed by its clean-up timer (the time-out plus 300 ms), whether or not a
// reply came; a reply after that finds nobody.
class PendingReplies {
 public:
  using MessageSink = std::function<void(const Json&)>;
  using LogSink = std::function<void(const QString&)>;

  PendingReplies(MessageSink pushMessage, LogSink log)
      : pushMessage_(std::move(pushMessage)), log_(std::move(log)) {}
  ~PendingReplies();
  PendingReplies(const PendingReplies&) = delete;
  PendingReplies& operator=(const PendingReplies&) = delete;

  // Registers a caller under `id` and returns its result: the reply's data, or `onTimeout`
  // when no reply comes within `timeout`, or the typed default when the core is lost first.
  template <class T>
  QCoro::Task<runtime::Timed<T>> wait(std::string id, runtime::Millis timeout, T onTimeout);

  // Reads one parsed line and completes its caller. Throws BridgeReadError when the line is
  // not an ActionResult. The reply's data is handed on, not copied.
  void dispatchLine(Json line);
  void dispatch(ActionResult result);

  // Every waiting caller gets its typed default; `reason` is the loss text.
  void failAll(const QString& reason);

  std::size_t size() const { return slots_.size(); }

 private:
  struct Entry {
    std::shared_ptr<ReplySlot> slot;
    runtime::Clock::TimerId cleanup = 0;
  };

  void forget(const std::string& id);

  template <class T>
  static QCoro::Task<T> awaitSlot(std::shared_ptr<TypedReplySlot<T>> slot) {
    co_await slot->ready.wait();
    if (!slot->lostReason.isEmpty()) throw CoreLost(slot->lostReason.toStdString());
    co_return std::move(*slot->value);
  }

  MessageSink pushMessage_;
  LogSink log_;
  std::map<std::string, Entry> slots_;
};

template <class T>
QCoro::Task<runtime::Timed<T>> PendingReplies::wait(std::string id, runtime::Millis timeout,
                                                    T onTimeout) {
  auto slot = std::make_shared<TypedReplySlot<T>>();
  Entry entry{slot, 0};
  entry.cleanup =
      runtime::appClock().startTimer(timeout + runtime::Millis(300), [this, id] { forget(id); });
  slots_[id] = std::move(entry);
  // Tasks are made in statements of their own and awaited by name: g++ 12 mishandles
  // temporaries inside a co_await expression.
  auto answer = awaitSlot<T>(slot);
  auto race = runtime::withTimeout(std::move(answer), timeout, std::move(onTimeout));
  auto timed = co_await std::move(race);
  // A lost core gives the typed default, not the time-out value.
  if (timed.outcome == runtime::Outcome::lost) timed.value = typedDefault<T>();
  co_return timed;
}

}  // namespace nerovik::core
