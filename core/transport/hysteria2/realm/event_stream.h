#pragma once
// The realm server's event stream (text/event-stream): "event:" and "data:" lines, each event
// ended by a blank line.
#include <string>
#include <string_view>
#include <vector>

namespace tarsel::transport::hysteria2::realm {

struct RealmEvent {
  std::string kind;
  std::string data;
};

// Splits the stream into events as its bytes arrive, however they are cut.
class EventStreamParser {
 public:
  std::vector<RealmEvent> Feed(std::string_view bytes);

 private:
  std::string line_;
  RealmEvent current_;
  bool has_data_ = false;
};

}  // namespace tarsel::transport::hysteria2::realm
