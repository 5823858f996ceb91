#include "helper/service/hub/port_rule.h"

namespace helper::service::hub {

bool IsLoopbackPortArgument(std::string_view arg) {
  if (!arg.empty() && arg.front() == '+') arg.remove_prefix(1);
  if (arg.empty()) return false;
  unsigned long value = 0;
  for (char c : arg) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<unsigned long>(c - '0');
    if (value > 65535) return false;
  }
  return value >= 1;
}

}  // namespace helper::service::hub
