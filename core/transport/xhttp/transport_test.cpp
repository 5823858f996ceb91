// The HTTP/1.1 transport reading answers that arrive in pieces.
#include "transport/xhttp/transport.h"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include "common/net/conn/errors.h"
#include "common/net/conn/run_for_test.h"
#include "common/net/deadline/pipe.h"
#include "support/chunked_answers_in_pieces.h"

namespace tarsel::transport::xhttp {
namespace {

namespace asio = boost::asio;
namespace conn = common::net::conn;
using conn::Task;

// Reads the request head, then writes `pieces` 5 ms apart, so the reader gets each alone, and
// closes.
Task<void> AnswerInPieces(conn::ConnPtr server, std::vector<std::string> pieces) {
  std::string head;
  uint8_t block[1024];
  while (head.find("\r\n\r\n") == std::string::npos) {
    auto r = co_await server->Read(block);
    if (r.err) co_return;
    head.append(reinterpret_cast<const char*>(block), r.n);
  }
  for (const auto& piece : pieces) {
    co_await server->Write(std::span(reinterpret_cast<const uint8_t*>(piece.data()), piece.size()));
    asio::steady_timer pause(server->get_executor(), std::chrono::milliseconds(5));
    boost::system::error_code ec;
    co_await pause.async_wait(asio::redirect_error(asio::use_awaitable, ec));
  }
  server->Close();
}

TEST(XhttpHttp1Transport, ChunkedBodiesArrivingInPieces) {
  for (const auto& c : nerovik::testing::ChunkedAnswersInPieces()) {
    asio::io_context ioc;
    // Not a structured binding: clang 14 cannot capture one in a lambda.
    std::pair<conn::ConnPtr, conn::ConnPtr> ends = common::net::deadline::Pipe(ioc.get_executor());
    conn::ConnPtr client = ends.first;
    asio::co_spawn(ioc, AnswerInPieces(ends.second, c.pieces), asio::detached);
    auto transport =
        NewTransport([client]() -> Task<Result<conn::ConnPtr>> { co_return client; },
                     [](conn::ConnPtr raw, bool) -> Task<Result<conn::ConnPtr>> { co_return raw; },
                     nullptr, {"http/1.1"}, -1);
    std::string body;
    Error failure;
    conn::RunTask(ioc, [&]() -> Task<void> {
      Request request;
      request.scheme = "http";
      request.host = "example.com";
      auto exchange = co_await transport->Open(request);
      if (!exchange) {
        failure = exchange.error();
        co_return;
      }
      auto answer = co_await (*exchange)->Response();
      if (!answer) {
        failure = answer.error();
        co_return;
      }
      uint8_t block[64];
      for (;;) {
        auto r = co_await (*exchange)->ReadBody(block);
        body.append(reinterpret_cast<const char*>(block), r.n);
        if (r.err) {
          if (!Is(r.err, conn::kEOF)) failure = r.err;
          co_return;
        }
      }
    }());
    transport->Close();
    if (c.body) {
      EXPECT_FALSE(failure) << c.name << ": " << failure.text();
      EXPECT_EQ(body, c.body) << c.name;
    } else {
      EXPECT_TRUE(failure) << c.name;
    }
  }
}

}  // namespace
}  // namespace tarsel::transport::xhttp
