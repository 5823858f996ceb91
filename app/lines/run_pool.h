#pragma once

#include <qcoro/qcorotask.h>
#include <cstddef>
#include <functional>
#include <memory>

namespace nerovik::lines {

inline constexpr std::size_t kPoolLimit = 12;

using PoolWork = std::function<QCoro::Task<void>(std::size_t index)>;

// Runs `work` for the items 0 .. count-1, started in order, at most `limit` at a time: that
// many workers each take the next item nobody has taken. A failing item is dropped and its
// worker goes on. Completes when every item has ended. (The work travels behind a shared
// pointer: g++ 12 destroys closure-type coroutine parameters twice.)
QCoro::Task<void> runPool(std::size_t count, std::shared_ptr<PoolWork> work,
                          std::size_t limit = kPoolLimit);

}  // namespace nerovik::lines
