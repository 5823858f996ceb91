/*
 * Runs one line's delay test as a coroutine that marks the line as under test, probes, then hands
 * the result to the state and the cache.
 */
#include "app/storage/line_delay_probe.h"

namespace nerovik::storage {
namespace {

// The target is taken by value so that it lives in the coroutine frame across the awaits; probe,
// state and cache are plain pointers and must outlive the task.
QCoro::Task<void> measure(DelayTestTarget target, DelayProbe* probe, DelayState* state,
                          DelayCache* cache) {
  state->setDelay(records::Delay{target.name, target.url, 0});  // 0 shows "testing"
  std::int64_t result = co_await probe->probeDelay(target.name, target.url);
  if (result >= 1) {
    const std::int64_t second = co_await probe->probeDelay(target.name, target.url);
    if (second > 0 && second < result) result = second;
  }
  cache->remove(target.name);
  const records::Delay delay{target.name, target.url, result};
  state->setDelay(delay);
  cache->save({delay}, false);
  state->nextSortNum();
}

}  // namespace

QCoro::Task<void> testDelay(std::optional<DelayTestTarget> target, DelayProbe& probe,
                            DelayState& state, DelayCache& cache) {
  if (!target) return []() -> QCoro::Task<void> { co_return; }();
  return measure(std::move(*target), &probe, &state, &cache);
}

}  // namespace nerovik::storage
