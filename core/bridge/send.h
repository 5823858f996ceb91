#pragma once
// The reply path: every reply and pushed event leaves as one JSON line by one write.
#include <cstddef>
#include <string>

#include "bridge/action.h"

namespace tarsel::bridge {

// Where reply lines go. Implementations write each line whole, one writer at a time.
class LineWriter {
 public:
  virtual ~LineWriter() = default;
  // `line` ends with its line feed.
  virtual void WriteLine(std::string line) = 0;
  // Writes the line only while fewer than `max_pending` bytes wait to be written; false when
  // the line was dropped.
  virtual bool WriteLineIfRoom(std::string line, size_t max_pending) {
    (void)max_pending;
    WriteLine(std::move(line));
    return true;
  }
};

// Makes `writer` the bridge connection. Set once before the first request is read; the
// writer must outlive the process's use of it.
void SetBridgeConnection(LineWriter* writer);

// Encodes and writes the reply; dropped when it cannot be encoded or there is no connection.
void send(const ActionResult& result);

// Pushes an event: {"id":"","method":"message","data":<message>,"code":0,"Port":0}.
void sendMessage(const Message& message);

// How much unwritten output an event that may be dropped tolerates ahead of it.
inline constexpr size_t kMaxPendingEventBytes = 1 << 20;

// Pushes an event unless the application is that far behind in reading; false when dropped.
// For events that arrive faster than a slow reader may take them (the log).
bool trySendMessage(const Message& message);

}  // namespace tarsel::bridge
