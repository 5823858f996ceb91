#pragma once
// Where a stream route sends its items: text frames on a taken-over WebSocket connection, or
// lines of a chunked HTTP response flushed one by one.
#include <string>

#include "common/net/conn/conn.h"
#include "hub/route/request.h"

namespace tarsel::hub::route {

class StreamSink {
 public:
  // Chooses the transport: "Upgrade: websocket" exactly as written upgrades, anything else
  // streams plain HTTP. Null when the upgrade failed (the handshake has answered).
  static Task<std::unique_ptr<StreamSink>> Open(Request& r, ResponseWriter& w);
  ~StreamSink();

  // One item: its JSON text with the line feed.
  Task<Error> Send(const std::string& item);

 private:
  StreamSink(common::net::conn::ConnPtr ws, ResponseWriter& w) : ws_(std::move(ws)), w_(w) {}
  common::net::conn::ConnPtr ws_;
  ResponseWriter& w_;
};

}  // namespace tarsel::hub::route
