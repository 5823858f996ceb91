#include "app/lines/run_pool.h"

#include <algorithm>
#include <vector>

namespace nerovik::lines {
namespace {

QCoro::Task<void> poolWorker(std::shared_ptr<std::size_t> next, std::size_t count,
                             std::shared_ptr<PoolWork> work) {
  while (*next < count) {
    const std::size_t index = (*next)++;
    try {
      auto item = (*work)(index);
      co_await std::move(item);
    } catch (...) {
      // One item's failure ends that item only.
    }
  }
}

}  // namespace

QCoro::Task<void> runPool(std::size_t count, std::shared_ptr<PoolWork> work, std::size_t limit) {
  auto next = std::make_shared<std::size_t>(0);
  std::vector<QCoro::Task<void>> workers;
  for (std::size_t i = 0; i < std::min(count, std::max<std::size_t>(limit, 1)); ++i)
    workers.push_back(poolWorker(next, count, work));
  for (auto& worker : workers)
    co_await std::move(worker);
}

}  // namespace nerovik::lines
