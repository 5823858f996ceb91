#include "helper/service/hub/helper_server.h"

#include <boost/asio/append.hpp>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <memory>
#include <optional>

namespace helper::service::hub {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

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

std::optional<platform::tcpowner::Ipv4Connection> Ipv4ConnectionOf(const tcp::socket& socket) {
  boost::system::error_code ec;
  tcp::endpoint client = socket.remote_endpoint(ec);
  if (ec) return std::nullopt;
  tcp::endpoint server = socket.local_endpoint(ec);
  if (ec || !client.address().is_v4() || !server.address().is_v4()) return std::nullopt;
  return platform::tcpowner::Ipv4Connection{{client.address().to_v4().to_uint(), client.port()},
                                            {server.address().to_v4().to_uint(), server.port()}};
}

// Waits, without holding a server thread, for the check queue's answer; resumes on the
// connection's strand.
asio::awaitable<bool> CheckCaller(CallerCheckQueue& checks,
                                  platform::tcpowner::Ipv4Connection connection) {
  return asio::async_initiate<const asio::use_awaitable_t<>, void(bool)>(
      [&checks, connection](auto handler) {
        auto waiting = std::make_shared<decltype(handler)>(std::move(handler));
        auto work = asio::make_work_guard(asio::get_associated_executor(*waiting));
        checks.Submit(connection, [waiting, work](bool allowed) {
          asio::post(work.get_executor(), asio::append(std::move(*waiting), allowed));
        });
      },
      asio::use_awaitable);
}

asio::awaitable<void> Serve(tcp::socket socket, HelperServer::Shared& shared) {
  bool allowed = false;
  if (auto connection = Ipv4ConnectionOf(socket)) {
    allowed = co_await CheckCaller(shared.caller_checks, *connection);
  }

  beast::tcp_stream stream(std::move(socket));
  beast::flat_buffer buffer;
  for (;;) {
    http::request_parser<http::string_body> parser;
    parser.body_limit(kMaxRequestBody);
    parser.header_limit(kMaxRequestHeader);
    stream.expires_after(allowed ? shared.limits.idle_limit : shared.limits.refused_read_limit);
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
    if (!allowed) {
      // A caller that may not call has no reason to keep the connection.
      auto response = MakeResponse({403, "", ""}, request.version(), false);
      co_await http::async_write(stream, response, use_tuple);
      break;
    }
    HelperRequest routed;
    routed.target = std::string(request.target());
    if (auto it = request.find(http::field::content_type); it != request.end()) {
      routed.content_type = std::string(it->value());
    }
    routed.body = request.body();
    routed.has_origin = request.find(http::field::origin) != request.end();
    // The routes block (a start reads a program, a stop waits for the core to end), but only
    // this connection's strand waits; the other connections go on on the other threads.
    HelperAnswer answer = shared.routes.Handle(routed);
    auto response = MakeResponse(answer, request.version(), request.keep_alive());
    auto [write_error, written] = co_await http::async_write(stream, response, use_tuple);
    if (write_error || !response.keep_alive()) break;
  }
  boost::system::error_code ignored;
  stream.socket().shutdown(tcp::socket::shutdown_send, ignored);
}

asio::awaitable<void> Accept(asio::io_context& io, tcp::acceptor& acceptor,
                             HelperServer::Shared& shared) {
  asio::steady_timer pause(co_await asio::this_coro::executor);
  for (;;) {
    if (shared.open_connections.load() >= shared.limits.max_connections) {
      pause.expires_after(std::chrono::milliseconds(10));
      co_await pause.async_wait(use_tuple);
      continue;
    }
    // The socket, its idle timer and its coroutine all run on one strand, so the timer's close
    // and the coroutine's own close of the socket never run at the same time.
    auto strand = asio::make_strand(io);
    auto [ec, socket] = co_await acceptor.async_accept(strand, use_tuple);
    if (ec == asio::error::operation_aborted) co_return;
    if (ec) {
      // e.g. too many open files: give the open connections a moment to end instead of spinning.
      pause.expires_after(std::chrono::milliseconds(50));
      co_await pause.async_wait(use_tuple);
      continue;
    }
    ++shared.open_connections;
    asio::co_spawn(strand, Serve(std::move(socket), shared),
                   [&shared](std::exception_ptr) { --shared.open_connections; });
  }
}

}  // namespace

HelperServer::HelperServer(asio::io_context& io, HelperRoutes& routes,
                           CallerCheckQueue& caller_checks, ServerLimits limits)
    : io_(io), shared_{routes, caller_checks, limits}, acceptor_(io) {}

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
  asio::co_spawn(io_, Accept(io_, acceptor_, shared_), asio::detached);
}

std::uint16_t HelperServer::port() const {
  return acceptor_.local_endpoint().port();
}

}  // namespace helper::service::hub
