#include "listener/webfront/webfront.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "common/net/buffered_conn.h"
#include "component/listen/inbound_connections.h"
#include "transport/gun/server.h"
#include "transport/vmess/http_head.h"
#include "transport/vmess/websocket_server.h"

namespace tarsel::listener::webfront {

namespace asio = boost::asio;
namespace conn = common::net::conn;
namespace ws = transport::vmess;

conn::Task<void> HandleWebsocket(conn::ConnPtr accepted, std::shared_ptr<const Front> front) {
  std::shared_ptr<common::net::BufferedConn> buffered = common::net::NewBufferedConn(accepted);
  Result<ws::HttpHead> request = co_await ws::ReadHttpHead(*buffered);
  if (!request) {
    accepted->Close();
    co_return;
  }
  const std::string path = request->target.substr(0, request->target.find('?'));
  if (path != front->ws_path || !ws::IsWebSocketUpgrade(*request)) {
    static constexpr char kNotFound[] =
        "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
    co_await accepted->Write(
        std::span(reinterpret_cast<const uint8_t*>(kNotFound), sizeof kNotFound - 1));
    accepted->Close();
    co_return;
  }
  Result<conn::ConnPtr> upgraded = co_await ws::StreamUpgradedWebsocketConn(buffered, *request);
  if (!upgraded) {
    co_await ws::RefuseUpgrade(*accepted, upgraded.error());
    co_return;
  }
  // A named task: g++ 12 mishandles a temporary inside a co_await expression.
  conn::Task<void> serving = front->serve_stream(*upgraded, nullptr);
  co_await std::move(serving);
}

namespace {

// One gRPC call: the stream runs in it, and the call lasts until the stream is closed (the
// tunnel serves a stream on its own and returns at once).
conn::Task<void> HandleGunCall(std::shared_ptr<transport::gun::Conn> call,
                               std::shared_ptr<const Front> front, conn::ConnPtr socket) {
  // The accepted socket's strand: the close note and the wait below never run at once.
  const conn::Executor ex = co_await asio::this_coro::executor;
  struct Closing {
    explicit Closing(const conn::Executor& ex) : timer(ex, asio::steady_timer::time_point::max()) {}
    asio::steady_timer timer;
    bool closed = false;
  };
  auto closing = std::make_shared<Closing>(ex);
  call->OnClose([closing, ex] {
    asio::post(ex, [closing] {
      closing->closed = true;
      closing->timer.cancel();
    });
  });
  conn::Task<void> serving = front->serve_stream(call, std::move(socket));
  co_await std::move(serving);
  while (!closing->closed) {
    boost::system::error_code ignored;
    co_await closing->timer.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
  }
}

}  // namespace

conn::Task<void> HandleHttp(conn::ConnPtr accepted, std::shared_ptr<const Front> front) {
  std::shared_ptr<common::net::BufferedConn> buffered = common::net::NewBufferedConn(accepted);
  if (!front->ws_path.empty()) {
    // Every HTTP/2 connection starts with the client preface "PRI * HTTP/2.0".
    static constexpr std::string_view kPrefaceStart = "PRI ";
    common::net::PeekResult head = co_await buffered->Peek(kPrefaceStart.size());
    const bool http2 =
        !head.err && std::string_view(reinterpret_cast<const char*>(head.bytes.data()),
                                      head.bytes.size()) == kPrefaceStart;
    if (!http2) {
      co_await HandleWebsocket(buffered, std::move(front));
      co_return;
    }
  }
  // Built per connection: the calls end the handshake time limit of this socket.
  component::http2::Handler grpc = transport::gun::NewServerHandler(
      front->grpc_service_name, [front, accepted](std::shared_ptr<transport::gun::Conn> call) {
        return HandleGunCall(std::move(call), front, accepted);
      });
  co_await component::httpserver::ServeConn(buffered, std::move(grpc), front->http_options);
}

conn::Task<void> HandleXhttp(conn::ConnPtr accepted, std::shared_ptr<const Front> front) {
  component::http2::Handler grpc;
  if (!front->grpc_service_name.empty()) {
    grpc = transport::gun::NewServerHandler(
        front->grpc_service_name, [front, accepted](std::shared_ptr<transport::gun::Conn> call) {
          return HandleGunCall(std::move(call), front, accepted);
        });
  }
  component::http2::Handler route = [front, accepted, grpc](
                                        component::http2::ServerRequest& req,
                                        component::http2::ResponseWriter& w) -> conn::Task<void> {
    if (grpc && req.path.rfind(front->xhttp_path, 0) != 0) {
      co_await grpc(req, w);
      co_return;
    }
    // The XHTTP handler checks the request itself; the connection now serves HTTP and leaves
    // the accept-time limit to the HTTP server's own.
    component::listen::EndHandshake(*accepted);
    co_await front->xhttp(req, w);
  };
  co_await component::httpserver::ServeConn(accepted, std::move(route), front->http_options);
}

void Serve(conn::ConnPtr accepted, std::shared_ptr<const Front> front) {
  auto ex = accepted->get_executor();
  if (front->xhttp) {
    asio::co_spawn(ex, HandleXhttp(std::move(accepted), std::move(front)), asio::detached);
  } else if (!front->grpc_service_name.empty()) {
    asio::co_spawn(ex, HandleHttp(std::move(accepted), std::move(front)), asio::detached);
  } else if (front->ws_path.empty()) {
    asio::co_spawn(ex, front->serve_stream(std::move(accepted), nullptr), asio::detached);
  } else {
    asio::co_spawn(ex, HandleWebsocket(std::move(accepted), std::move(front)), asio::detached);
  }
}

std::shared_ptr<Front> NewFront(std::string ws_path, std::string grpc_service_name,
                                StreamHandler serve_stream) {
  auto front = std::make_shared<Front>();
  front->ws_path = std::move(ws_path);
  front->grpc_service_name = std::move(grpc_service_name);
  front->serve_stream = std::move(serve_stream);
  return front;
}

std::function<void(conn::ConnPtr)> GuardedServe(security::Layer layer,
                                                std::shared_ptr<const Front> front) {
  auto serve = [front = std::move(front)](conn::ConnPtr c) { Serve(std::move(c), front); };
  return [layer = std::move(layer), serve](conn::ConnPtr c) { layer.Guard(serve)(std::move(c)); };
}

}  // namespace tarsel::listener::webfront
