/*
 * Answers the host's calls on one channel for as long as the object lives: the constructor sets
 * the handler, the destructor clears it, and a request to terminate starts the exit coroutine.
 */
#include "app/desktop/window_ext_channel.h"

#include "runner/host/method_messenger.h"

namespace nerovik::desktop {

WindowExtChannel::WindowExtChannel(host::MethodMessenger& messenger,
                                   std::function<QCoro::Task<>()> exit)
    : messenger_(messenger) {
  // The handler owns the exit function and holds no pointer to this object.
  messenger_.SetHandler(
      kChannel, [exit = std::move(exit)](const host::MethodCall& call, host::ReplySink reply) {
        if (call.method == "taskbarCreated") {
          reply(host::MethodReply::Success({}));
        } else if (call.method == "shouldTerminate") {
          // The reply goes out first, because the exit coroutine can start running inside the
          // call.
          reply(host::MethodReply::Success({}));
          exit();  // the exit sequence runs once, however often this arrives
        } else {
          reply(host::MethodReply::NotImplemented());
        }
      });
}

WindowExtChannel::~WindowExtChannel() {
  messenger_.SetHandler(kChannel, {});
}

}  // namespace nerovik::desktop
