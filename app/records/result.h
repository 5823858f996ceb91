#pragma once

#include <optional>
#include <string>

#include "app/records/enums.h"
#include "app/records/record.h"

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

  // "Result<bool>(data: true, type: ResultType.success, message: )".
  std::string ToText() const {
    return "Result<" + TypeName() + ">(data: " + ValueText(data) + ", type: " + EnumTextForm(type) +
           ", message: " + message + ")";
  }

 private:
  static std::string TypeName() {
    if constexpr (std::is_same_v<T, bool>) {
      return "bool";
    } else if constexpr (std::is_same_v<T, std::string>) {
      return "String";
    } else if constexpr (std::is_integral_v<T>) {
      return "int";
    } else if constexpr (std::is_same_v<T, double>) {
      return "double";
    } else if constexpr (std::is_same_v<T, Json>) {
      return "dynamic";
    } else {
      return T::kName;
    }
  }
};

}  // namespace nerovik::records
