#include "hub/route/stream_sink.h"

#include "hub/route/websocket.h"

namespace tarsel::hub::route {

Task<std::unique_ptr<StreamSink>> StreamSink::Open(Request& r, ResponseWriter& w) {
  if (r.Header("Upgrade") == "websocket") {
    Result<common::net::conn::ConnPtr> conn = co_await wsUpgrade(r, w);
    if (!conn.ok()) co_return nullptr;
    co_return std::unique_ptr<StreamSink>(new StreamSink(*conn, w));
  }
  w.Header().emplace_back("Content-Type", "application/json");
  if (Error err = co_await w.WriteHeader(200)) co_return nullptr;
  co_return std::unique_ptr<StreamSink>(new StreamSink(nullptr, w));
}

StreamSink::~StreamSink() {
  if (ws_) ws_->Close();
}

Task<Error> StreamSink::Send(const std::string& item) {
  std::span<const uint8_t> bytes(reinterpret_cast<const uint8_t*>(item.data()), item.size());
  if (ws_) co_return co_await wsWriteServerText(*ws_, bytes);
  auto written = co_await w_.Write(bytes);
  co_return written.err;
}

}  // namespace tarsel::hub::route
