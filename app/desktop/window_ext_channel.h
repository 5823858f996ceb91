#pragma once

#include <qcoro/qcorotask.h>
#include <functional>

namespace nerovik::host {
class MethodMessenger;
}

namespace nerovik::desktop {

// The app's end of the channel "window_ext": `taskbarCreated` changes nothing, `shouldTerminate`
// (the system asks the program to end) runs the exit sequence. Removes its handler when
// destroyed.
class WindowExtChannel {
 public:
  static constexpr const char* kChannel = "window_ext";

  WindowExtChannel(host::MethodMessenger& messenger, std::function<QCoro::Task<>()> exit);
  ~WindowExtChannel();
  WindowExtChannel(const WindowExtChannel&) = delete;
  WindowExtChannel& operator=(const WindowExtChannel&) = delete;

 private:
  host::MethodMessenger& messenger_;
};

}  // namespace nerovik::desktop
