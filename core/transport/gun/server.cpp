#include "transport/gun/server.h"

#include <boost/asio/this_coro.hpp>

#include "common/net/conn/errors.h"

namespace tarsel::transport::gun {
using common::net::conn::IoResult;
using common::net::conn::kEOF;
using common::net::conn::Task;
namespace http2 = component::http2;

namespace {

// The request body; errors other than its end carry "h2: ".
class RequestBody final : public http2::BodyReader {
 public:
  explicit RequestBody(std::shared_ptr<http2::BodyReader> body) : body_(std::move(body)) {}
  Task<IoResult> Read(std::span<uint8_t> p) override {
    auto r = co_await body_->Read(p);
    if (r.err && !Is(r.err, kEOF)) r.err = Errorf("h2: %s", r.err.text());
    co_return r;
  }

 private:
  std::shared_ptr<http2::BodyReader> body_;
};

// A tunnel of the server: request body in, response body out. Once the handler returned the
// response is finished and writes fail as on a closed connection.
class ServerConn final : public Conn {
 public:
  ServerConn(common::net::conn::Executor ex, http2::ServerRequest& request,
             http2::ResponseWriter& response)
      : Conn(std::move(ex)),
        body_(std::make_shared<RequestBody>(request.body)),
        response_(&response) {
    local_ = request.local;
    remote_ = request.remote;
    Started({});
  }

  // The handler returned: the response writer is gone.
  void Finish() {
    response_ = nullptr;
    Close();
  }

 protected:
  std::shared_ptr<http2::BodyReader> Source() override { return body_; }
  Task<IoResult> SendMessage(std::span<const uint8_t> message) override {
    if (response_ == nullptr) co_return IoResult{0, common::net::conn::kClosed};
    auto r = co_await response_->Write(message);
    co_return r;
  }
  Error CloseHalves() override { return {}; }

 private:
  std::shared_ptr<RequestBody> body_;
  http2::ResponseWriter* response_;
};

struct HandlerState {
  std::string path;
  ConnHandler handler;
  http2::Handler fallback;
};

Task<void> Serve(std::shared_ptr<const HandlerState> state, http2::ServerRequest& request,
                 http2::ResponseWriter& response) {
  if (request.path != state->path || request.method != "POST" ||
      http2::GetField(request.fields, "content-type").rfind("application/grpc", 0) != 0) {
    if (state->fallback) {
      co_await state->fallback(request, response);
    } else {
      co_await response.WriteHeader(404);
    }
    co_return;
  }
  response.Header().emplace_back("content-type", "application/grpc");
  response.Header().emplace_back("te", "trailers");
  if (Error err = co_await response.WriteHeader(200)) co_return;
  auto ex = co_await boost::asio::this_coro::executor;
  auto conn = std::make_shared<ServerConn>(ex, request, response);
  co_await state->handler(conn);
  conn->Finish();
}

}  // namespace

http2::Handler NewServerHandler(const std::string& service_name, ConnHandler handler,
                                http2::Handler fallback) {
  auto state = std::make_shared<const HandlerState>(
      HandlerState{ServiceNameToPath(service_name), std::move(handler), std::move(fallback)});
  return [state](http2::ServerRequest& request, http2::ResponseWriter& response) {
    return Serve(state, request, response);
  };
}

}  // namespace tarsel::transport::gun
