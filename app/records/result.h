#pragma once

#include <optional>
#include <string>

#include "app/records/enums.h"

namespace nerovik::records {

// The outcome of a core-client operation: the data on success, the error text otherwise.
template <class T>
struct Result {
  std::optional<T> data;
  ResultType type = ResultType::success;
  std::string message;

  static Result Success(T value) { return {std::move(value), ResultType::success, {}}; }
  static Result Error(std::string text) {
    return {std::nullopt, ResultType::error, std::move(text)};
  }

  bool ok() const { return type == ResultType::success; }
  bool operator==(const Result&) const = default;
};

}  // namespace nerovik::records
