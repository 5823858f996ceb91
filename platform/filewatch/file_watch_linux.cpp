#include "platform/filewatch/file_watch_backend.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <thread>

#include "platform/filewatch/change_debounce.h"

namespace platform::filewatch {

namespace {

class InotifyWatcher final : public Watcher {
 public:
  InotifyWatcher(int inotify, int stop, std::string name, std::function<void()> on_change,
                 std::chrono::milliseconds delay)
      : inotify_(inotify),
        stop_(stop),
        name_(std::move(name)),
        debounce_(std::move(on_change), delay),
        thread_([this] { Run(); }) {}

  ~InotifyWatcher() override {
    const uint64_t one = 1;
    (void)!write(stop_, &one, sizeof one);
    thread_.join();
    close(inotify_);
    close(stop_);
  }

 private:
  void Run() {
    for (;;) {
      pollfd fds[2] = {{inotify_, POLLIN, 0}, {stop_, POLLIN, 0}};
      const int ready = poll(fds, 2, static_cast<int>(debounce_.WaitMilliseconds()));
      if (ready < 0 && errno != EINTR) return;
      if (fds[1].revents != 0) return;
      if (fds[0].revents != 0 && TouchesFile()) debounce_.Touched();
      debounce_.RunIfDue();
    }
  }

  // Drains the pending events; true when one of them names the watched file.
  bool TouchesFile() {
    alignas(inotify_event) char buffer[4096];
    bool touched = false;
    for (;;) {
      const ssize_t n = read(inotify_, buffer, sizeof buffer);
      if (n <= 0) return touched;
      for (ssize_t at = 0; at < n;) {
        const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
        if (event->len > 0 && name_ == event->name) touched = true;
        at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      }
    }
  }

  const int inotify_;
  const int stop_;
  const std::string name_;
  ChangeDebounce debounce_;
  std::thread thread_;
};

}  // namespace

std::unique_ptr<Watcher> WatchAbsolute(const std::filesystem::path& absolute,
                                       std::function<void()> on_change,
                                       std::chrono::milliseconds delay, std::error_code& error) {
  const int inotify = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (inotify < 0) {
    error.assign(errno, std::generic_category());
    return nullptr;
  }
  const std::string directory = absolute.parent_path().string();
  if (inotify_add_watch(inotify, directory.c_str(),
                        IN_CLOSE_WRITE | IN_MODIFY | IN_CREATE | IN_MOVED_TO) < 0) {
    error.assign(errno, std::generic_category());
    close(inotify);
    return nullptr;
  }
  const int stop = eventfd(0, EFD_CLOEXEC);
  if (stop < 0) {
    error.assign(errno, std::generic_category());
    close(inotify);
    return nullptr;
  }
  return std::make_unique<InotifyWatcher>(inotify, stop, absolute.filename().string(),
                                          std::move(on_change), delay);
}

}  // namespace platform::filewatch
