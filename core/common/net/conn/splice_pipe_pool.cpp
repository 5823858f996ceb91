#include "common/net/conn/splice_pipe_pool.h"

#ifdef __linux__
#include <fcntl.h>
#include <unistd.h>
#endif

namespace tarsel::common::net::conn {
namespace {

// A splice moves at most one pipe's capacity; a larger pipe means fewer system calls per byte.
constexpr int kPipeCapacity = 1 << 20;
// Enough for the transfers running at one moment on a desktop; more are made and closed.
constexpr size_t kDefaultMaxIdle = 32;

}  // namespace

SplicePipePool::~SplicePipePool() {
  for (const SplicePipe& p : idle_)
    Discard(p);
}

SplicePipePool& SplicePipePool::Default() {
  static SplicePipePool pool(kDefaultMaxIdle);
  return pool;
}

std::optional<SplicePipe> SplicePipePool::Acquire() {
  {
    std::lock_guard lock(mu_);
    if (!idle_.empty()) {
      SplicePipe p = idle_.back();
      idle_.pop_back();
      return p;
    }
  }
#ifdef __linux__
  int fds[2];
  if (pipe2(fds, O_NONBLOCK | O_CLOEXEC) != 0) return std::nullopt;
  (void)fcntl(fds[1], F_SETPIPE_SZ, kPipeCapacity);  // best effort: the size limit may be lower
  return SplicePipe{fds[0], fds[1]};
#else
  return std::nullopt;
#endif
}

void SplicePipePool::Release(SplicePipe pipe) {
  {
    std::lock_guard lock(mu_);
    if (idle_.size() < max_idle_) {
      idle_.push_back(pipe);
      return;
    }
  }
  Discard(pipe);
}

void SplicePipePool::Discard(SplicePipe pipe) {
#ifdef __linux__
  close(pipe.read_fd);
  close(pipe.write_fd);
#endif
}

size_t SplicePipePool::Idle() {
  std::lock_guard lock(mu_);
  return idle_.size();
}

}  // namespace tarsel::common::net::conn
