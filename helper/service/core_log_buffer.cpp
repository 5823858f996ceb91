/*
 * Keeps a bounded queue of lines under a mutex, so one thread can append while another takes a
 * joined copy of the text.
 */
#include "helper/service/core_log_buffer.h"

namespace helper::service {

void CoreLogBuffer::AppendCoreLog(std::string line) {
  line += '\n';
  std::lock_guard lock(mutex_);
  if (entries_.size() == kCapacity) entries_.pop_front();
  entries_.push_back(std::move(line));
}

std::string CoreLogBuffer::Joined() const {
  std::lock_guard lock(mutex_);
  std::string out;
  for (const auto& entry : entries_) {
    if (!out.empty()) out += '\n';
    out += entry;
  }
  return out;
}

}  // namespace helper::service
