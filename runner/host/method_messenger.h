#pragma once

#include <QVariant>
#include <functional>
#include <map>
#include <string>

namespace nerovik::host {

// One call on a method channel: the method's name and its arguments.
struct MethodCall {
  std::string method;
  QVariant arguments;
};

// The answer to one call: a value, an error with code and message, or "not implemented".
struct MethodReply {
  enum class Kind { success, error, notImplemented };

  static MethodReply Success(QVariant value) { return {Kind::success, std::move(value), {}, {}}; }
  static MethodReply Error(std::string code, std::string message) {
    return {Kind::error, {}, std::move(code), std::move(message)};
  }
  static MethodReply NotImplemented() { return {Kind::notImplemented, {}, {}, {}}; }

  Kind kind = Kind::notImplemented;
  QVariant value;
  std::string errorCode;
  std::string errorMessage;
};

using ReplySink = std::function<void(MethodReply)>;
using MethodHandler = std::function<void(const MethodCall& call, ReplySink reply)>;

// Named method channels between the application and the runner's own code, both in this process
// on the UI thread. A thin layer over Qt's event loop: calls are delivered from the loop, never
// inside Invoke, and every call gets exactly one reply.
class MethodMessenger {
 public:
  // Installs the handler of `channel`, replacing an earlier one; an empty handler removes it.
  void SetHandler(const std::string& channel, MethodHandler handler);

  // Sends `call` to the handler of `channel`; `onReply` runs once, on the event loop. A channel
  // without a handler answers "not implemented".
  void Invoke(const std::string& channel, MethodCall call, ReplySink onReply);

 private:
  std::map<std::string, MethodHandler> handlers_;
};

}  // namespace nerovik::host
