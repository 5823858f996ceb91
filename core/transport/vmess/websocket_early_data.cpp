/*
 * Holds back the WebSocket upgrade until the first Write, which encodes the leading bytes as early
 * data, runs ClientHandshake and then publishes the stream in conn_. Reads wait on dialed_ until
 * that happens or Close wakes them. Once conn_ is set, calls pass through to it; before that, the
 * addresses and Close go to underlay_.
 */
#include "transport/vmess/websocket_early_data.h"

#include "common/convert/base64.h"
#include "transport/vmess/websocket_handshake.h"

namespace tarsel::transport::vmess {

namespace nc = common::net::conn;

WebsocketEarlyDataConn::WebsocketEarlyDataConn(nc::ConnPtr underlay, WebsocketConfig config)
    : underlay_(std::move(underlay)), config_(std::move(config)) {}

nc::Task<nc::IoResult> WebsocketEarlyDataConn::Write(std::span<const uint8_t> p) {
  if (closed_) co_return nc::IoResult{0, nc::kClosedPipe};
  if (conn_) co_return co_await conn_->Write(p);
  const size_t early_size = std::min(p.size(), static_cast<size_t>(config_.MaxEarlyData));
  const std::string early = common::convert::EncodeBase64(
      common::convert::kRawURLEncoding,
      std::string_view(reinterpret_cast<const char*>(p.data()), early_size));
  Result<nc::ConnPtr> dialed = co_await ClientHandshake(nullptr, underlay_, config_, early);
  if (!dialed) {
    Close();
    co_return nc::IoResult{0, Errorf("failed to dial WebSocket: %w", dialed.error())};
  }
  // Close may have run while the handshake was suspended. It found no conn_ and closed only
  // underlay_, so the new stream is closed here and never published.
  if (closed_) {
    (*dialed)->Close();
    co_return nc::IoResult{0, nc::kClosedPipe};
  }
  conn_ = *dialed;
  dialed_.Wake();
  // A p within the limit went out whole in the request, and no frame follows. With 5000 bytes and
  // a limit of 2048, the other 2952 go out as data below.
  if (early_size == p.size()) co_return nc::IoResult{p.size(), {}};
  nc::IoResult rest = co_await conn_->Write(p.subspan(early_size));
  co_return nc::IoResult{early_size + rest.n, rest.err};
}

nc::Task<nc::IoResult> WebsocketEarlyDataConn::Read(std::span<uint8_t> p) {
  while (!conn_ && !closed_)
    co_await dialed_.Wait();
  if (closed_ || !conn_) co_return nc::IoResult{0, nc::kClosedPipe};
  co_return co_await conn_->Read(p);
}

Error WebsocketEarlyDataConn::Close() {
  if (closed_) return Error{};
  closed_ = true;
  dialed_.Wake();
  return conn_ ? conn_->Close() : underlay_->Close();
}

nc::Addr WebsocketEarlyDataConn::LocalAddr() {
  return conn_ ? conn_->LocalAddr() : underlay_->LocalAddr();
}

nc::Addr WebsocketEarlyDataConn::RemoteAddr() {
  return conn_ ? conn_->RemoteAddr() : underlay_->RemoteAddr();
}

Error WebsocketEarlyDataConn::SetReadDeadline(nc::Deadline t) {
  return conn_ ? conn_->SetReadDeadline(t) : Error{};
}

Error WebsocketEarlyDataConn::SetWriteDeadline(nc::Deadline t) {
  return conn_ ? conn_->SetWriteDeadline(t) : Error{};
}

}  // namespace tarsel::transport::vmess
