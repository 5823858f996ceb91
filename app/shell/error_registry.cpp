#include "app/shell/error_registry.h"

#include <algorithm>
#include <deque>
#include <mutex>
#include <utility>

namespace nerovik::shell {
namespace {

struct Entries {
  std::mutex mutex;
  std::deque<std::pair<QString, ErrorInfo>> byAge;  // oldest first; at most 16, a linear scan
};

Entries& entries() {
  static Entries registry;
  return registry;
}

}  // namespace

QString ErrorRegistry::remember(const QString& message, const ErrorInfo& info) {
  auto& registry = entries();
  std::lock_guard lock(registry.mutex);
  auto& list = registry.byAge;
  list.erase(std::remove_if(list.begin(), list.end(),
                            [&message](const auto& entry) { return entry.first == message; }),
             list.end());
  list.emplace_back(message, info);
  while (list.size() > kCapacity)
    list.pop_front();
  return message;
}

std::optional<ErrorInfo> ErrorRegistry::lookup(const QString& message) {
  auto& registry = entries();
  std::lock_guard lock(registry.mutex);
  for (const auto& entry : registry.byAge) {
    if (entry.first == message) return entry.second;
  }
  return std::nullopt;
}

}  // namespace nerovik::shell
