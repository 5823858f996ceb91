#pragma once
// Holders for single shared values that many tasks read and few replace, read and written
// without a lock. In JSON (and YAML, see yaml.h) a holder appears as the plain value it holds.
#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "common/errors/errors.h"

namespace tarsel::common::atomic {

namespace detail {

// Decodes `bytes` as JSON into a fresh T; the caller stores it only on success. The JSON type is
// a parameter so that this header needs only the JSON declarations: the decoding callers include
// the whole library.
template <class Json, class T>
Error DecodeJSON(std::string_view bytes, T& out) {
  auto j = Json::parse(bytes, nullptr, /*allow_exceptions=*/false);
  if (j.is_discarded()) return Error::New("invalid JSON input");
  try {
    out = j.template get<T>();
  } catch (const typename Json::exception& e) {
    return Error::New(e.what());
  }
  return {};
}

}  // namespace detail

class Bool {
 public:
  Bool() = default;
  explicit Bool(bool v) : value_(v) {}
  Bool(const Bool&) = delete;
  Bool& operator=(const Bool&) = delete;

  bool Load() const { return value_.load(); }
  void Store(bool v) { value_.store(v); }
  bool Swap(bool v) { return value_.exchange(v); }
  bool CompareAndSwap(bool old_value, bool new_value) {
    return value_.compare_exchange_strong(old_value, new_value);
  }
  std::string String() const { return Load() ? "true" : "false"; }
  std::string MarshalJSON() const { return String(); }
  // On any decoding error the value stays as it was.
  template <class Json = nlohmann::json>
  Error UnmarshalJSON(std::string_view bytes) {
    bool v = false;
    if (Error err = detail::DecodeJSON<Json>(bytes, v)) return err;
    Store(v);
    return {};
  }

 private:
  std::atomic<bool> value_{false};
};

template <class Int>
class BasicInt {
 public:
  BasicInt() = default;
  explicit BasicInt(Int v) : value_(v) {}
  BasicInt(const BasicInt&) = delete;
  BasicInt& operator=(const BasicInt&) = delete;

  Int Load() const { return value_.load(); }
  void Store(Int v) { value_.store(v); }
  Int Swap(Int v) { return value_.exchange(v); }
  bool CompareAndSwap(Int old_value, Int new_value) {
    return value_.compare_exchange_strong(old_value, new_value);
  }
  // Adds atomically and returns the new value.
  Int Add(Int delta) { return value_.fetch_add(delta) + delta; }
  std::string String() const { return std::to_string(Load()); }
  std::string MarshalJSON() const { return String(); }
  // On any decoding error (a JSON string, a fraction, a value out of range) the value stays.
  template <class Json = nlohmann::json>
  Error UnmarshalJSON(std::string_view bytes) {
    auto j = Json::parse(bytes, nullptr, false);
    if (j.is_discarded()) return Error::New("invalid JSON input");
    if (!j.is_number_integer()) return Error::New("cannot decode " + j.dump() + " as an integer");
    Int v{};
    if (Error err = detail::DecodeJSON<Json>(bytes, v)) return err;
    Store(v);
    return {};
  }

 private:
  std::atomic<Int> value_{0};
};

using Int32 = BasicInt<int32_t>;
using Int64 = BasicInt<int64_t>;

}  // namespace tarsel::common::atomic

namespace nlohmann {

template <>
struct adl_serializer<tarsel::common::atomic::Bool> {
  template <class Json>
  static void to_json(Json& j, const tarsel::common::atomic::Bool& v) {
    j = v.Load();
  }
  template <class Json>
  static void from_json(const Json& j, tarsel::common::atomic::Bool& v) {
    v.Store(j.template get<bool>());
  }
};

template <class Int>
struct adl_serializer<tarsel::common::atomic::BasicInt<Int>> {
  template <class Json>
  static void to_json(Json& j, const tarsel::common::atomic::BasicInt<Int>& v) {
    j = v.Load();
  }
  template <class Json>
  static void from_json(const Json& j, tarsel::common::atomic::BasicInt<Int>& v) {
    if (!j.is_number_integer()) {
      throw Json::type_error::create(
          302, "type must be an integer number, but is " + std::string(j.type_name()), &j);
    }
    v.Store(j.template get<Int>());
  }
};

}  // namespace nlohmann
