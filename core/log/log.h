#pragma once
// The engine log. Every call formats one line printf-style, hands it as an `Event` to the
// event stream (every subscriber sees every level) and prints it when its level is at or
// above the current level. A line that would be neither printed nor seen by a subscriber is
// not formatted at all: the per-connection lines cost a formatting and a wake-up of the
// stream's thread otherwise.
#include <cstdlib>
#include <string>
#include <string_view>

#include "common/observable/observable.h"
#include "common/strfmt/sprintf.h"
#include "log/event.h"
#include "log/level.h"
#include "log/printer.h"

namespace tarsel::log {

using Subscription = common::observable::Subscription<Event>;

// Sends the event to the stream, then prints it if the level passes.
void Log(LogLevel level, std::string message);

// Whether a line of `level` would be printed or reach a subscriber.
bool Wanted(LogLevel level);

template <class... Args>
void Debugln(std::string_view format, const Args&... args) {
  if (Wanted(DEBUG)) Log(DEBUG, Sprintf(format, args...));
}
template <class... Args>
void Infoln(std::string_view format, const Args&... args) {
  if (Wanted(INFO)) Log(INFO, Sprintf(format, args...));
}
template <class... Args>
void Warnln(std::string_view format, const Args&... args) {
  if (Wanted(WARNING)) Log(WARNING, Sprintf(format, args...));
}
template <class... Args>
void Errorln(std::string_view format, const Args&... args) {
  if (Wanted(ERROR)) Log(ERROR, Sprintf(format, args...));
}

// Prints at fatal level and ends the process with status 1; sends no event.
template <class... Args>
[[noreturn]] void Fatalln(std::string_view format, const Args&... args) {
  PrintLine("FATAL", Sprintf(format, args...));
  std::exit(1);
}

// The current level (info at start); read by every log call without a lock.
LogLevel Level();
void SetLevel(LogLevel level);

// A new subscription to the engine's event stream (queue of 200 events).
Subscription Subscribe();
// Removes the subscription and closes its queue; unknown subscriptions are ignored.
void UnSubscribe(const Subscription& subscription);

}  // namespace tarsel::log
