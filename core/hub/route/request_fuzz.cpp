// Feeds arbitrary bytes to the controller's request path as what an HTTP/1.1 client sent, in
// pieces whose size the first byte picks: CORS and the secret, route matching with parameters,
// query parameters, the WebSocket handshake checks and frame writer, and JSON bodies.
#include <algorithm>
#include <boost/asio/io_context.hpp>
#include <cstdint>
#include <vector>

#include "common/net/conn/errors.h"
#include "common/net/conn/run_for_test.h"
#include "component/httpserver/http1.h"
#include "hub/route/auth.h"
#include "hub/route/proxy_routes.h"
#include "hub/route/reply.h"
#include "hub/route/router.h"
#include "hub/route/websocket.h"

namespace conn = tarsel::common::net::conn;
namespace http2 = tarsel::component::http2;
namespace route = tarsel::hub::route;

namespace {

// The client's bytes in pieces, then the end; what the server writes is dropped.
class InputConn final : public conn::Conn {
 public:
  InputConn(boost::asio::io_context& ioc, std::vector<uint8_t> input, size_t piece)
      : ex_(ioc.get_executor()), input_(std::move(input)), piece_(piece) {}
  conn::Executor get_executor() override { return ex_; }
  conn::Task<conn::IoResult> Read(std::span<uint8_t> p) override {
    if (at_ >= input_.size()) co_return conn::IoResult{0, conn::kEOF};
    size_t n = std::min({p.size(), piece_, input_.size() - at_});
    std::copy_n(input_.begin() + static_cast<ptrdiff_t>(at_), n, p.begin());
    at_ += n;
    co_return conn::IoResult{n, {}};
  }
  conn::Task<conn::IoResult> Write(std::span<const uint8_t> p) override {
    co_return conn::IoResult{p.size(), {}};
  }
  tarsel::Error Close() override { return {}; }
  conn::Addr LocalAddr() override { return {}; }
  conn::Addr RemoteAddr() override { return {}; }
  tarsel::Error SetReadDeadline(conn::Deadline) override { return {}; }
  tarsel::Error SetWriteDeadline(conn::Deadline) override { return {}; }

 private:
  conn::Executor ex_;
  std::vector<uint8_t> input_;
  size_t piece_;
  size_t at_ = 0;
};

conn::Task<void> Stream(route::Request& r, route::ResponseWriter& w) {
  const std::string name = route::getEscapeParam(r, "name");
  (void)route::ParseTimeout(r.Query("timeout"), INT16_MIN, INT16_MAX);
  auto taken = co_await route::wsUpgrade(r, w);
  if (!taken.ok()) co_return;
  const std::string item = route::EncodeJSON(nlohmann::json{{"name", name}});
  co_await route::wsWriteServerText(**taken,
                                    {reinterpret_cast<const uint8_t*>(item.data()), item.size()});
}

conn::Task<void> Body(route::Request& r, route::ResponseWriter& w) {
  auto body = co_await route::DecodeJSONBody(r);
  if (!body.ok()) {
    co_await route::RenderError(w, 400, route::ErrBadRequest);
    co_return;
  }
  co_await route::RenderJSON(w, 200, *body);
}

const route::Router& Routes() {
  static const route::Router* routes = [] {
    auto* r = new route::Router();
    r->SetCors(
        route::CorsPolicy(route::Cors{{"http://ui.example", "https://*.example"}, true}, true));
    r->SetGuard(route::authentication("s"));
    r->Handle("GET", "/streams/{name}", Stream);
    r->Handle("GET", "/open/{name}", Stream, false);
    r->Handle("", "/body/*", Body);
    r->Handle("PUT", "/open/body", Body, false);
    return r;
  }();
  return *routes;
}

conn::Task<void> Handle(http2::ServerRequest& raw, http2::ResponseWriter& w) {
  route::Request r(raw);
  route::SplitTarget(raw.path, r.path, r.raw_query);
  co_await Routes().Serve(r, w);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  boost::asio::io_context ioc;
  size_t piece = 1 + data[0] * 16;
  auto input = std::make_shared<InputConn>(ioc, std::vector<uint8_t>(data + 1, data + size), piece);
  conn::RunTask(ioc, tarsel::component::httpserver::ServeHttp1(input, Handle, {}));
  return 0;
}
