#pragma once
// HTTP/2 transport: the proxy stream is the body of one PUT request (upstream) and of its
// response (downstream), on an HTTP/2 connection run over the given stream by prior knowledge.
#include <memory>
#include <string>
#include <vector>

#include "common/errors/result.h"
#include "common/net/conn/conn.h"
#include "common/net/conn/waiters.h"
#include "component/http2/session.h"
#include "context/cancel/context.h"

namespace tarsel::transport::vmess {

struct H2Config {
  std::vector<std::string> Hosts;
  std::string Path;
};

class H2Conn final : public common::net::conn::Conn {
 public:
  H2Conn(common::net::conn::ConnPtr inner, std::shared_ptr<component::http2::Session> session,
         H2Config config);

  common::net::conn::Executor get_executor() override { return inner_->get_executor(); }
  // The first read or write opens the request (only one is opened when both come at once).
  common::net::conn::Task<common::net::conn::IoResult> Read(std::span<uint8_t> p) override;
  common::net::conn::Task<common::net::conn::IoResult> Write(std::span<const uint8_t> p) override;
  // Ends the request body, then closes the stream.
  Error Close() override;
  common::net::conn::Addr LocalAddr() override { return inner_->LocalAddr(); }
  common::net::conn::Addr RemoteAddr() override { return inner_->RemoteAddr(); }
  Error SetDeadline(common::net::conn::Deadline t) override { return inner_->SetDeadline(t); }
  Error SetReadDeadline(common::net::conn::Deadline t) override {
    return inner_->SetReadDeadline(t);
  }
  Error SetWriteDeadline(common::net::conn::Deadline t) override {
    return inner_->SetWriteDeadline(t);
  }
  common::net::conn::Conn* Upstream() override { return inner_.get(); }

  component::http2::Session& ClientConn() { return *session_; }

 private:
  common::net::conn::Task<Error> OpenRequest();

  common::net::conn::ConnPtr inner_;
  std::shared_ptr<component::http2::Session> session_;
  H2Config config_;
  component::http2::StreamPtr stream_;  // with its response head received
  bool opening_ = false;
  common::net::conn::Waiters opened_;
};

common::net::conn::Task<Result<std::shared_ptr<H2Conn>>> StreamH2Conn(
    context::cancel::ContextPtr ctx, common::net::conn::ConnPtr c, H2Config config);

}  // namespace tarsel::transport::vmess
