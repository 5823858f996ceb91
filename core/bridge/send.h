#pragma once
// The reply path: every reply and pushed event leaves as one JSON line by one write.
#include <string>

#include "bridge/action.h"

namespace tarsel::bridge {

// Where reply lines go. Implementations write each line whole, one writer at a time.
class LineWriter {
 public:
  virtual ~LineWriter() = default;
  // `line` ends with its line feed.
  virtual void WriteLine(std::string line) = 0;
};

// Makes `writer` the bridge connection. Set once before the first request is read; the
// writer must outlive the process's use of it.
void SetBridgeConnection(LineWriter* writer);

// Encodes and writes the reply; dropped when it cannot be encoded or there is no connection.
void send(const ActionResult& result);

// Pushes an event: {"id":"","method":"message","data":<message>,"code":0,"Port":0}.
void sendMessage(const Message& message);

}  // namespace tarsel::bridge
