#include "app/runtime/worker.h"

#include <mutex>
#include <unordered_set>

namespace nerovik::runtime::detail {
namespace {

std::mutex pendingMutex;
// Never destroyed: a wait may end on the application's thread while statics are torn down.
auto* pending = new std::unordered_set<void*>();

}  // namespace

void addPendingWait(void* frame) {
  std::lock_guard lock(pendingMutex);
  pending->insert(frame);
}

void removePendingWait(void* frame) {
  std::lock_guard lock(pendingMutex);
  pending->erase(frame);
}

}  // namespace nerovik::runtime::detail
