#include "transport/hysteria2/realm/event_stream.h"

namespace tarsel::transport::hysteria2::realm {

std::vector<RealmEvent> EventStreamParser::Feed(std::string_view bytes) {
  std::vector<RealmEvent> out;
  for (char c : bytes) {
    if (c != '\n') {
      // Lines of an event stream are short; a server that never ends one is cut off.
      if (line_.size() < 64 * 1024) line_ += c;
      continue;
    }
    if (!line_.empty() && line_.back() == '\r') line_.pop_back();
    if (line_.empty()) {
      if (has_data_) out.push_back(std::move(current_));
      current_ = {};
      has_data_ = false;
    } else if (line_.rfind("event:", 0) == 0) {
      current_.kind = line_.substr(line_.size() > 6 && line_[6] == ' ' ? 7 : 6);
    } else if (line_.rfind("data:", 0) == 0) {
      if (has_data_) current_.data += '\n';
      current_.data += line_.substr(line_.size() > 5 && line_[5] == ' ' ? 6 : 5);
      has_data_ = true;
    }
    line_.clear();
  }
  return out;
}

}  // namespace tarsel::transport::hysteria2::realm
