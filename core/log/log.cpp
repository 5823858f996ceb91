#include "log/log.h"

#include <atomic>

namespace tarsel::log {
namespace {

std::atomic<int32_t> current_level{INFO.value()};

using EventStream = common::observable::Observable<Event>;
using EventQueue = common::observable::Channel<Event>;

// The source queue holds up to 1024 events for the distributing task, so a log call does not
// wait for that thread to be scheduled (a hand-over cost two thread switches per line); it
// waits only when the distributor has fallen that far behind. Both live for the whole process
// and are never destroyed, so a log call during exit is safe.
struct Stream {
  std::shared_ptr<EventQueue> source = std::make_shared<EventQueue>(1024);
  std::shared_ptr<EventStream> stream = EventStream::NewObservable(source);
};

Stream& Global() {
  static Stream* stream = new Stream();
  return *stream;
}

const char* PrinterName(LogLevel level) {
  if (level == DEBUG) return "DEBUG";
  if (level == INFO) return "INFO";
  if (level == WARNING) return "WARN";
  return "ERROR";
}

}  // namespace

void Log(LogLevel level, std::string message) {
  const bool printed = level >= Level();
  if (Global().stream->HasSubscribers()) Global().source->Send(Event{level, message});
  if (!printed) return;
  PrintLine(PrinterName(level), message);
}

bool Wanted(LogLevel level) {
  return level >= Level() || Global().stream->HasSubscribers();
}

LogLevel Level() {
  return LogLevel(current_level.load());
}

void SetLevel(LogLevel level) {
  current_level.store(level.value());
}

Subscription Subscribe() {
  // The engine's source is never closed, so subscribing cannot fail.
  return *Global().stream->Subscribe();
}

void UnSubscribe(const Subscription& subscription) {
  Global().stream->UnSubscribe(subscription);
}

}  // namespace tarsel::log
