#pragma once
// The bridge's dispatch table: every method name the application may send, how its payload
// is read, how it replies and whether it runs under the bridge lock.
#include <functional>
#include <string>
#include <string_view>

#include "bridge/action.h"
#include "bridge/bridge_lock.h"
#include "bridge/worker_pool.h"

namespace tarsel::bridge {

// Sends the reply of a background method: Data = the text, Code 0.
using ReplyFunction = std::function<void(std::string)>;

struct Immediate {
  Json data;
  int code = 0;
  // When not empty: the data already written as JSON text (see ActionResult::DataText).
  std::string data_text{};
};

// Where a method takes the bridge lock.
enum class Lock {
  None,
  // In the request's task: around `at_once` handlers by the dispatcher; background handlers
  // take it themselves before they return.
  Bridge,
  // In the request's task, by the handler itself after it has decoded the payload.
  AfterDecoding,
  // In the background task only.
  InBackground,
};

struct MethodEntry {
  std::string_view name;
  Lock lock;
  // Exactly one of the two is set. The dispatcher takes the bridge lock around `at_once`
  // handlers marked so; background handlers marked so take it themselves.
  std::function<Immediate(const Json& data)> at_once;
  std::function<void(const Json& data, ReplyFunction reply)> background;
};

// The entry for a method name, matched exactly; null for a name outside the table.
const MethodEntry* FindMethod(std::string_view name);

// Serialises the methods that read or change the configuration, listeners, proxies,
// providers or connections. Not reentrant.
HandOverLock& BridgeLock();

// Runs an `at_once` handler in the calling thread, under the bridge lock when it is marked so.
Immediate runAtOnce(const MethodEntry& entry, const Json& data);

// Dispatches one request in the calling thread. `reply` arrives with the request's Id and
// Method, Data empty and Code and Port 0. A method outside the table gets no reply.
void handleAction(const Action& action, ActionResult reply);

// Starts a task that runs handleAction. Requests whose own task waits for the bridge lock go
// to `locked_requests`, all others to `requests`, so that requests queued behind the lock
// never keep a lock-free request from its thread. A request that cannot be queued is
// answered at once with the error's text and code -1.
class RequestDispatcher {
 public:
  RequestDispatcher(WorkerPool& requests, WorkerPool& locked_requests)
      : requests_(requests), locked_requests_(locked_requests) {}
  void Dispatch(Action action, ActionResult reply);

 private:
  WorkerPool& requests_;
  WorkerPool& locked_requests_;
};

// Dispatches on the bridge's own pools.
void Dispatch(Action action, ActionResult reply);

}  // namespace tarsel::bridge
