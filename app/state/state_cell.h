#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "app/records/record.h"
#include "app/state/subscription.h"

// The app's own small reactive state: cells that hold an immutable value, computed values derived
// from them, and listeners told of each change with the previous and the next value.
//
// Not QProperty, because the change rules differ: QProperty drops a replacement that is equal by
// value, while here a cell changes whenever it is handed a different object (so an equal copy
// still tells its watchers), numbers and flags compare by value, and a computed value or a
// selected member changes only when it differs by value.
namespace nerovik::state {

// Calls registered under ids; a call may subscribe or unsubscribe others while the list runs,
// and each call still subscribed when its turn comes runs once.
template <class... Args>
class CallList {
 public:
  using Call = std::function<void(Args...)>;

  CallList() = default;
  ~CallList() { *alive_ = false; }
  CallList(const CallList&) = delete;
  CallList& operator=(const CallList&) = delete;

  [[nodiscard]] Subscription add(Call call) {
    const auto id = ++lastId_;
    calls_.emplace(id, std::move(call));
    return Subscription([this, id, alive = alive_] {
      if (*alive) calls_.erase(id);  // a subscription may outlive the list
    });
  }

  void callAll(const Args&... args) {
    std::vector<std::uint64_t> ids;
    for (const auto& entry : calls_)
      ids.push_back(entry.first);
    for (auto id : ids) {
      auto it = calls_.find(id);
      if (it == calls_.end()) continue;
      auto call = it->second;
      call(args...);
    }
  }

  int size() const { return static_cast<int>(calls_.size()); }

 private:
  std::uint64_t lastId_ = 0;
  std::map<std::uint64_t, Call> calls_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

// What every cell and computed value shares: a debug name and the computed values that depend
// on it.
class Observable {
 public:
  explicit Observable(std::string debugName) : debugName_(std::move(debugName)) {}
  virtual ~Observable() = default;
  Observable(const Observable&) = delete;
  Observable& operator=(const Observable&) = delete;

  const std::string& debugName() const { return debugName_; }

  // Called on each change before any listener: computed values recompute here, so that
  // listeners reading them already see the new value.
  [[nodiscard]] Subscription addDependent(std::function<void()> recompute) {
    return dependents_.add(std::move(recompute));
  }

 protected:
  void recomputeDependents() { dependents_.callAll(); }

 private:
  std::string debugName_;
  CallList<> dependents_;
};

// Numbers, flags and enumeration values (also when optional) compare by value; everything else
// by identity.
template <class T>
struct ComparesByValue : std::bool_constant<std::is_arithmetic_v<T> || std::is_enum_v<T>> {};
template <class T>
struct ComparesByValue<std::optional<T>> : ComparesByValue<T> {};

// Something whose current value can be read and listened to.
template <class T>
class Readable : public Observable {
 public:
  using Ptr = std::shared_ptr<const T>;
  // Told of each change with the previous and the next value; never at subscription.
  using Listener = std::function<void(const Ptr& previous, const Ptr& next)>;

  Readable(std::string debugName, Ptr initial)
      : Observable(std::move(debugName)), value_(std::move(initial)) {}

  const Ptr& get() const { return value_; }
  const T& value() const { return *value_; }

  [[nodiscard]] Subscription listen(Listener listener) {
    return listeners_.add(std::move(listener));
  }
  int listenerCount() const { return listeners_.size(); }

 protected:
  // One synchronous step: replace, run `beforeNotify`, recompute dependents, tell listeners.
  void replaceWith(Ptr next, const std::function<void(const Ptr&)>& beforeNotify = {}) {
    const Ptr previous = std::exchange(value_, next);
    if (beforeNotify) beforeNotify(next);
    recomputeDependents();
    listeners_.callAll(previous, next);
  }

 private:
  Ptr value_;
  CallList<Ptr, Ptr> listeners_;
};

// A value replaced from outside. A replacement by a different object is a change (numbers and
// flags: by a different value); `writeBack`, when given, stores each change elsewhere before
// anyone is told of it.
template <class T>
class StateCell : public Readable<T> {
 public:
  using Ptr = typename Readable<T>::Ptr;
  using WriteBack = std::function<void(const Ptr&)>;

  StateCell(std::string debugName, T initial, WriteBack writeBack = {})
      : Readable<T>(std::move(debugName), std::make_shared<const T>(std::move(initial))),
        writeBack_(std::move(writeBack)) {}

  void set(Ptr next) {
    if (!isChange(this->get(), next)) return;
    this->replaceWith(std::move(next), writeBack_);
  }
  void set(T next) { set(std::make_shared<const T>(std::move(next))); }
  template <class F>
  void update(F change) {
    set(std::make_shared<const T>(change(this->value())));
  }

 private:
  static bool isChange(const Ptr& previous, const Ptr& next) {
    if constexpr (ComparesByValue<T>::value) {
      return !(*previous == *next);
    } else {
      return previous != next;
    }
  }

  WriteBack writeBack_;
};

// A value derived from others by a fixed rule: recomputed when one of its sources changes, and
// changed only when the result differs by value.
template <class T>
class Computed : public Readable<T> {
 public:
  Computed(std::string debugName, std::vector<Observable*> sources, std::function<T()> rule)
      : Readable<T>(std::move(debugName), std::make_shared<const T>(rule())),
        rule_(std::move(rule)) {
    for (auto* source : sources)
      subscriptions_.push_back(source->addDependent([this] { recompute(); }));
  }

 private:
  void recompute() {
    auto next = std::make_shared<const T>(rule_());
    if (records::ValueEquals(this->value(), *next)) return;
    this->replaceWith(std::move(next));
  }

  std::function<T()> rule_;
  std::vector<Subscription> subscriptions_;
};

// One member of another value, told only when that member differs by value.
template <class S, class F>
auto Select(std::string debugName, Readable<S>& source, F member) {
  using M = std::decay_t<std::invoke_result_t<F, const S&>>;
  return std::make_unique<Computed<M>>(std::move(debugName), std::vector<Observable*>{&source},
                                       [&source, member] { return member(source.value()); });
}

}  // namespace nerovik::state
