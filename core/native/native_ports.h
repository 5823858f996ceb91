#pragma once
// Where the native library's replies and events go: the bridge writes its lines here as it
// would on the connection, and each line goes to the port of the request it answers, or to the
// message port when it is a pushed event.
#include <map>
#include <mutex>
#include <string>
#include <string_view>

#include "bridge/send.h"
#include "native/native_library.h"

namespace tarsel::native {

struct Port {
  DraylPort call = nullptr;
  void* user = nullptr;
  void Send(const std::string& text) const {
    if (call != nullptr) call(user, text.c_str());
  }
};

class NativePorts final : public bridge::LineWriter {
 public:
  void AttachMessagePort(Port port);
  // The next reply line for the request `id` goes to `port`. Requests in flight at once with
  // the same id get their replies in the order they were made, whichever request it answers.
  void AwaitReply(const std::string& id, Port port);
  void WriteLine(std::string line) override;

 private:
  std::mutex mu_;
  Port messages_;
  // By the id as a reply line writes it (a JSON text), so that a line's id is compared as it
  // stands, without reading the line.
  std::multimap<std::string, Port, std::less<>> replies_;
};

// The reply line's id as it is written there, quotes included; empty when the line does not
// start with an id.
std::string_view EncodedId(std::string_view line);

}  // namespace tarsel::native
