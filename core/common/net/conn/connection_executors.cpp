#include "common/net/conn/connection_executors.h"

#include <memory>
#include <mutex>

namespace tarsel::common::net::conn {
namespace {

std::mutex g_mutex;
// Shared so that a caller keeps the source alive while it runs, even across a replacement.
std::shared_ptr<const std::function<Executor()>> g_next;

std::shared_ptr<const std::function<Executor()>> Installed() {
  std::lock_guard lock(g_mutex);
  return g_next;
}

}  // namespace

void SetConnectionExecutors(std::function<Executor()> next) {
  std::lock_guard lock(g_mutex);
  g_next = next ? std::make_shared<const std::function<Executor()>>(std::move(next)) : nullptr;
}

Executor ConnectionExecutor(const Executor& fallback) {
  auto next = Installed();
  return next ? (*next)() : fallback;
}

}  // namespace tarsel::common::net::conn
