#include "app/records/record.h"

namespace nerovik::records {

void FailRead(const std::string& what) {
  throw JsonReadError(what);
}

std::int64_t ReadInteger(const Json& value) {
  if (value.is_number_integer()) return value.get<std::int64_t>();
  if (value.is_number_float()) return static_cast<std::int64_t>(std::trunc(value.get<double>()));
  FailRead("expected a number");
}

}  // namespace nerovik::records
