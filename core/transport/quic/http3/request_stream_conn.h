#pragma once
// One request stream of a live HTTP/3 session as a connection: its request body goes out with
// Write, the response body comes in with Read (a server's stream the other way round). The
// session lives on its QUIC connection's executor: every call hops there. HTTP/3 cannot wake a
// waiting read without ending its stream, so a deadline that passes during a call ends the
// stream. The head has been dealt with by whoever made the stream.
#include <atomic>
#include <memory>

#include "common/net/conn/conn.h"
#include "transport/quic/http3/live_session.h"

namespace tarsel::transport::quic::http3 {

class RequestStreamConn final : public nc::Conn {
 public:
  RequestStreamConn(std::shared_ptr<LiveSession> live, uint64_t stream);
  ~RequestStreamConn() override { Close(); }

  nc::Executor get_executor() override { return ex_; }
  nc::Task<nc::IoResult> Read(std::span<uint8_t> p) override;
  nc::Task<nc::IoResult> Write(std::span<const uint8_t> p) override;
  // Ends the outgoing body.
  Error CloseWrite() override;
  // The peer sees the end of the stream; what it still sends is not read.
  Error Close() override;
  nc::Addr LocalAddr() override { return local_; }
  nc::Addr RemoteAddr() override { return remote_; }
  Error SetReadDeadline(nc::Deadline t) override {
    read_deadline_ = t;
    return {};
  }
  Error SetWriteDeadline(nc::Deadline t) override {
    write_deadline_ = t;
    return {};
  }

  uint64_t Stream() const { return stream_; }
  LiveSession& Session() { return *live_; }

 private:
  std::shared_ptr<LiveSession> live_;
  uint64_t stream_;
  nc::Executor ex_;
  nc::Addr local_;
  nc::Addr remote_;
  nc::Deadline read_deadline_ = nc::kNoDeadline;
  nc::Deadline write_deadline_ = nc::kNoDeadline;
  std::atomic<bool> closed_{false};
};

}  // namespace tarsel::transport::quic::http3
