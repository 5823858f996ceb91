#pragma once
// WebsocketEarlyDataConn: a WebSocket stream whose upgrade waits for the first write, so that
// the first bytes (up to MaxEarlyData) ride in the upgrade request and no round trip is spent
// before them. Reads issued before that write wait for it (or for Close).
#include <memory>

#include "common/net/conn/conn.h"
#include "common/net/conn/waiters.h"
#include "transport/vmess/websocket.h"
#include "transport/vmess/websocket_frame.h"

namespace tarsel::transport::vmess {

class WebsocketEarlyDataConn final : public common::net::conn::Conn {
 public:
  WebsocketEarlyDataConn(common::net::conn::ConnPtr underlay, WebsocketConfig config);

  common::net::conn::Executor get_executor() override { return underlay_->get_executor(); }
  common::net::conn::Task<common::net::conn::IoResult> Read(std::span<uint8_t> p) override;
  // The first write dials: its first MaxEarlyData bytes go in the request, the rest as data.
  common::net::conn::Task<common::net::conn::IoResult> Write(std::span<const uint8_t> p) override;
  Error Close() override;
  common::net::conn::Addr LocalAddr() override;
  common::net::conn::Addr RemoteAddr() override;
  // Ignored before the dial.
  Error SetReadDeadline(common::net::conn::Deadline t) override;
  Error SetWriteDeadline(common::net::conn::Deadline t) override;
  common::net::conn::Conn* Upstream() override { return underlay_.get(); }
  std::optional<bool> NeedHandshake() override { return conn_ == nullptr; }

 private:
  common::net::conn::ConnPtr underlay_;
  WebsocketConfig config_;
  common::net::conn::ConnPtr conn_;  // the WebSocket stream once dialled
  common::net::conn::Waiters dialed_;
  bool closed_ = false;
};

}  // namespace tarsel::transport::vmess
