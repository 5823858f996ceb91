#include "transport/vmess/h2_conn.h"

#include <random>

#include "common/net/context_conn.h"

namespace tarsel::transport::vmess {
using common::net::conn::IoResult;
using common::net::conn::Task;
namespace http2 = component::http2;

H2Conn::H2Conn(common::net::conn::ConnPtr inner, std::shared_ptr<http2::Session> session,
               H2Config config)
    : LayerConn(std::move(inner)), session_(std::move(session)), config_(std::move(config)) {}

Task<Error> H2Conn::OpenRequest() {
  if (opening_) {
    // The other direction is opening it: wait for its outcome.
    while (opening_)
      co_await opened_.Wait();
    co_return stream_ ? Error{} : Errorf("http2: request failed");
  }
  if (config_.Hosts.empty()) co_return Errorf("hosts is empty");
  opening_ = true;
  thread_local std::mt19937_64 random{std::random_device{}()};
  const std::string& host =
      config_.Hosts[std::uniform_int_distribution<size_t>(0, config_.Hosts.size() - 1)(random)];
  http2::ClientRequest request;
  request.method = "PUT";
  request.scheme = "https";
  request.authority = host;
  request.path = config_.Path;
  request.fields = {{"accept-encoding", "identity"}};
  request.has_body = true;
  Error err;
  auto stream = co_await session_->Open(request);
  if (!stream.ok()) {
    err = stream.error();
  } else {
    auto head = co_await (*stream)->Response();
    if (!head.ok()) {
      err = head.error();
      (*stream)->Reset();
    } else {
      stream_ = *stream;
    }
  }
  opening_ = false;
  opened_.Wake();
  co_return err;
}

Task<IoResult> H2Conn::Write(std::span<const uint8_t> p) {
  if (!stream_) {
    if (Error err = co_await OpenRequest()) co_return IoResult{0, err};
  }
  auto r = co_await stream_->Write(p);
  co_return r;
}

Task<IoResult> H2Conn::Read(std::span<uint8_t> p) {
  if (!stream_) {
    if (Error err = co_await OpenRequest()) co_return IoResult{0, err};
  }
  auto r = co_await stream_->Read(p);
  co_return r;
}

Error H2Conn::Close() {
  // The request body ends with the connection: nothing waits for a peer that may never answer.
  if (stream_) stream_->Reset();
  session_->Close();
  return inner_->Close();
}

Task<Result<std::shared_ptr<H2Conn>>> StreamH2Conn(context::cancel::ContextPtr ctx,
                                                   common::net::conn::ConnPtr c, H2Config config) {
  std::optional<common::net::ContextGuard> guard;
  if (ctx && ctx->CanEnd()) guard.emplace(common::net::SetupContextForConn(ctx, c));
  auto session = http2::Session::Client(c);
  Error err = session.ok() ? Error{} : session.error();
  if (guard) co_await guard->Done(&err);
  if (err) co_return err;
  co_return std::make_shared<H2Conn>(c, *session, std::move(config));
}

}  // namespace tarsel::transport::vmess
