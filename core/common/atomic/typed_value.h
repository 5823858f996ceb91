#pragma once
// `TypedValue<T>`: one shared value of any type (a text, a time point, a reference to an
// object). Every write publishes a new immutable box, so a reader always sees all of one
// written value; a box lives as long as any reader still holds it.
//
// The box reference is swapped under a tiny mutex held only for the pointer copy:
// libstdc++ 12's std::atomic<std::shared_ptr> unlocks its internal lock bit with relaxed order
// after a load, which the thread sanitizer rightly reports as a race with the next store.
#include <atomic>
#include <memory>
#include <mutex>
#include <string_view>
#include <utility>

#include <nlohmann/json.hpp>

#include "common/errors/errors.h"

namespace tarsel::common::atomic {

template <class T>
class TypedValue {
 public:
  // An empty holder: Load gives T's zero value and LoadOk reports false.
  TypedValue() = default;
  // A holder that already holds v (LoadOk is true even when v is the zero value).
  explicit TypedValue(T v) : box_(std::make_shared<const T>(std::move(v))) {}
  TypedValue(const TypedValue&) = delete;
  TypedValue& operator=(const TypedValue&) = delete;

  T Load() const {
    auto box = LoadBox();
    return box ? *box : T{};
  }

  std::pair<T, bool> LoadOk() const {
    auto box = LoadBox();
    if (!box) return {T{}, false};
    return {*box, true};
  }

  void Store(T v) {
    auto next = std::make_shared<const T>(std::move(v));
    std::lock_guard lock(mu_);
    box_.swap(next);
  }  // the old box is released here, outside the lock

  // Returns the previous value (T's zero value when the holder was empty).
  T Swap(T v) {
    auto old = std::make_shared<const T>(std::move(v));
    {
      std::lock_guard lock(mu_);
      box_.swap(old);
    }
    return old ? *old : T{};
  }

  // Compares values, not boxes: an empty holder counts as T's zero value.
  bool CompareAndSwap(const T& old_value, T new_value) {
    auto next = std::make_shared<const T>(std::move(new_value));
    for (;;) {
      auto current = LoadBox();
      const bool matches = current ? *current == old_value : T{} == old_value;
      if (!matches) return false;
      // Values are compared outside the lock; the swap happens only if no other write came
      // in between, otherwise compare again.
      std::lock_guard lock(mu_);
      if (box_ == current) {
        box_.swap(next);
        return true;
      }
    }
  }

  std::string MarshalJSON() const {
    nlohmann::json j = Load();
    return j.dump();
  }

  // Decodes into a fresh T first; on any error the holder stays as it was.
  Error UnmarshalJSON(std::string_view bytes) {
    auto j = nlohmann::json::parse(bytes, nullptr, false);
    if (j.is_discarded()) return Error::New("invalid JSON input");
    try {
      Store(j.get<T>());
    } catch (const nlohmann::json::exception& e) {
      return Error::New(e.what());
    }
    return {};
  }

 private:
  std::shared_ptr<const T> LoadBox() const {
    std::lock_guard lock(mu_);
    return box_;
  }

  mutable std::mutex mu_;
  std::shared_ptr<const T> box_;
};

}  // namespace tarsel::common::atomic

namespace nlohmann {

template <class T>
struct adl_serializer<tarsel::common::atomic::TypedValue<T>> {
  template <class Json>
  static void to_json(Json& j, const tarsel::common::atomic::TypedValue<T>& v) {
    j = v.Load();
  }
  template <class Json>
  static void from_json(const Json& j, tarsel::common::atomic::TypedValue<T>& v) {
    v.Store(j.template get<T>());
  }
};

}  // namespace nlohmann
