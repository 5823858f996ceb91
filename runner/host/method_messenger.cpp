/*
 * Delivers method calls through Qt's event loop: Invoke queues a zero-delay timer, whose callback
 * finds the handler and passes it a reply sink. The queued callback uses the messenger, which must
 * still exist then.
 */
#include "runner/host/method_messenger.h"

#include <QCoreApplication>
#include <QTimer>
#include <memory>

namespace nerovik::host {

void MethodMessenger::SetHandler(const std::string& channel, MethodHandler handler) {
  if (handler) {
    handlers_[channel] = std::move(handler);
  } else {
    handlers_.erase(channel);
  }
}

void MethodMessenger::Invoke(const std::string& channel, MethodCall call, ReplySink onReply) {
  QTimer::singleShot(
      0, QCoreApplication::instance(),
      [this, channel, call = std::move(call), onReply = std::move(onReply)]() mutable {
        // Looked up at delivery, so a handler set or removed after Invoke still counts.
        auto handler = handlers_.find(channel);
        if (handler == handlers_.end()) {
          onReply(MethodReply::NotImplemented());
          return;
        }
        // A handler that answers twice must not reach the caller twice.
        auto answered = std::make_shared<bool>(false);
        // Copies of the sink share `answered` through the pointer.
        handler->second(call, [answered, onReply = std::move(onReply)](MethodReply reply) {
          if (*answered) return;
          *answered = true;
          onReply(std::move(reply));
        });
      });
}

}  // namespace nerovik::host
