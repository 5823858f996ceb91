#include "helper/service/hub/helper_server.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <chrono>

namespace helper::service::hub {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

constexpr auto kIdleLimit = std::chrono::seconds(30);
constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);

http::response<http::string_body> MakeResponse(const HelperAnswer& answer, unsigned version,
                                               bool keep_alive) {
  http::response<http::string_body> response{static_cast<http::status>(answer.status), version};
  if (!answer.content_type.empty()) response.set(http::field::content_type, answer.content_type);
  response.body() = answer.body;
  response.keep_alive(keep_alive);
  response.prepare_payload();
  return response;
}

asio::awaitable<void> Serve(tcp::socket socket, HelperRoutes& routes,
                            HelperServer::CallerAllowed& caller_allowed) {
  boost::system::error_code ec;
  tcp::endpoint client = socket.remote_endpoint(ec);
  tcp::endpoint server = socket.local_endpoint(ec);
  bool allowed = !ec && caller_allowed(client, server);

  beast::tcp_stream stream(std::move(socket));
  beast::flat_buffer buffer;
  for (;;) {
    http::request_parser<http::string_body> parser;
    parser.body_limit(kMaxRequestBody);
    parser.header_limit(kMaxRequestHeader);
    stream.expires_after(kIdleLimit);
    auto [read_error, read_size] = co_await http::async_read(stream, buffer, parser, use_tuple);
    if (read_error) {
      if (read_error.category() != http::make_error_code(http::error::end_of_stream).category() ||
          read_error == http::error::end_of_stream) {
        break;  // the peer closed, timed out or failed: nothing to answer
      }
      HelperAnswer refusal{400, "", ""};
      if (read_error == http::error::body_limit) refusal.status = 413;
      if (read_error == http::error::header_limit) refusal.status = 431;
      auto response = MakeResponse(refusal, 11, false);
      co_await http::async_write(stream, response, use_tuple);
      break;
    }

    const auto& request = parser.get();
    HelperAnswer answer;
    if (!allowed) {
      answer = {403, "", ""};
    } else {
      HelperRequest routed;
      routed.target = std::string(request.target());
      if (auto it = request.find(http::field::content_type); it != request.end()) {
        routed.content_type = std::string(it->value());
      }
      routed.body = request.body();
      routed.has_origin = request.find(http::field::origin) != request.end();
      answer = routes.Handle(routed);
    }
    auto response = MakeResponse(answer, request.version(), request.keep_alive());
    auto [write_error, written] = co_await http::async_write(stream, response, use_tuple);
    if (write_error || !response.keep_alive()) break;
  }
  stream.socket().shutdown(tcp::socket::shutdown_send, ec);
}

asio::awaitable<void> Accept(tcp::acceptor& acceptor, HelperRoutes& routes,
                             HelperServer::CallerAllowed& caller_allowed) {
  for (;;) {
    auto [ec, socket] = co_await acceptor.async_accept(use_tuple);
    if (ec == asio::error::operation_aborted) co_return;
    if (ec) continue;  // e.g. too many open files: keep serving the others
    asio::co_spawn(acceptor.get_executor(), Serve(std::move(socket), routes, caller_allowed),
                   asio::detached);
  }
}

}  // namespace

HelperServer::HelperServer(asio::io_context& io, HelperRoutes& routes, CallerAllowed caller_allowed)
    : io_(io), routes_(routes), caller_allowed_(std::move(caller_allowed)), acceptor_(io) {}

void HelperServer::Listen(std::uint16_t port) {
  tcp::endpoint endpoint(asio::ip::address_v4::loopback(), port);
  acceptor_.open(endpoint.protocol());
#ifndef _WIN32
  // Lets a restarted service bind while old connections linger in TIME_WAIT. Not on Windows,
  // where the same option would let another program bind the port beside us.
  acceptor_.set_option(tcp::acceptor::reuse_address(true));
#endif
  acceptor_.bind(endpoint);
  acceptor_.listen();
  asio::co_spawn(io_, Accept(acceptor_, routes_, caller_allowed_), asio::detached);
}

std::uint16_t HelperServer::port() const {
  return acceptor_.local_endpoint().port();
}

}  // namespace helper::service::hub
