/*
 * Keeps at most one child process: a start first ends the held one, then launches the next and
 * hands its error output to a detached thread. The mutex is held throughout, so callers take turns
 * and may wait as long as another caller's stop takes. Failures of a start come back as text.
 */
#include "helper/service/core_process_slot.h"

#include <system_error>
#include <thread>

#include "helper/service/core_stderr_reader.h"

namespace helper::service {

CoreProcessSlot::CoreProcessSlot(std::shared_ptr<CoreLogBuffer> logs,
                                 std::chrono::milliseconds stop_wait)
    : logs_(std::move(logs)), stop_wait_(stop_wait) {}

bool CoreProcessSlot::StopHeldCore() {
  if (!core_) return true;
  core_->Terminate();
  if (!core_->WaitForExit(stop_wait_)) return false;
  core_.reset();
  return true;
}

std::string CoreProcessSlot::StopCore() {
  std::lock_guard lock(mutex_);
  StopHeldCore();
  return {};
}

std::string CoreProcessSlot::StartCore(platform::process::PinnedExecutable& program,
                                       const std::string& arg,
                                       const platform::process::EnvironmentChanges& env) {
  std::lock_guard lock(mutex_);
  auto fail = [&](std::string text) {
    logs_->AppendCoreLog(text);
    return text;
  };
  if (!StopHeldCore()) return fail("the running core did not end, so no new core was started");

  platform::process::StartResult started = program.Start({arg}, env);
  if (!started.process) return fail(started.error);
  // Stored before the thread is created, so that the catch block can end the new process through
  // StopHeldCore.
  core_ = std::move(started.process);

  auto error_output = core_->TakeErrorOutput();
  try {
    // The thread gets its own shared pointer to the buffer, so it may outlive this object.
    std::thread(CoreStderrReader, std::move(error_output), logs_).detach();
  } catch (const std::system_error& e) {
    // Without a reader the core would block once its error pipe is full: take it down again.
    StopHeldCore();
    return fail(std::string("the reader of the core's error output could not start: ") + e.what());
  }
  return {};
}

bool CoreProcessSlot::HoldsCore() const {
  std::lock_guard lock(mutex_);
  return core_ != nullptr;
}

}  // namespace helper::service
