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
#include "transport/layer/layer_conn.h"

namespace tarsel::transport::vmess {

struct H2Config {
  std::vector<std::string> Hosts;
  std::string Path;
};

class H2Conn final : public layer::LayerConn {
 public:
  H2Conn(common::net::conn::ConnPtr inner, std::shared_ptr<component::http2::Session> session,
         H2Config config);

  // The first read or write opens the request (only one is opened when both come at once).
  common::net::conn::Task<common::net::conn::IoResult> Read(std::span<uint8_t> p) override;
  common::net::conn::Task<common::net::conn::IoResult> Write(std::span<const uint8_t> p) override;
  // Ends the request body, then closes the stream.
  Error Close() override;

  component::http2::Session& ClientConn() { return *session_; }

 private:
  common::net::conn::Task<Error> OpenRequest();

  std::shared_ptr<component::http2::Session> session_;
  H2Config config_;
  component::http2::StreamPtr stream_;  // with its response head received
  bool opening_ = false;
  common::net::conn::Waiters opened_;
};

common::net::conn::Task<Result<std::shared_ptr<H2Conn>>> StreamH2Conn(
    context::cancel::ContextPtr ctx, common::net::conn::ConnPtr c, H2Config config);

}  // namespace tarsel::transport::vmess
