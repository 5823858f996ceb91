// The HTTP/1.1 transport reading answers that arrive in pieces, and keeping connections for the
// next request when the answer allows.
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

// Answers every request head on `server` with `answer` until the client goes; closes after an
// answer that says so.
Task<void> AnswerEachRequest(conn::ConnPtr server, std::string answer, bool close_after) {
  std::string pending;
  uint8_t block[1024];
  for (;;) {
    size_t end;
    while ((end = pending.find("\r\n\r\n")) == std::string::npos) {
      auto r = co_await server->Read(block);
      if (r.err) {
        server->Close();
        co_return;
      }
      pending.append(reinterpret_cast<const char*>(block), r.n);
    }
    pending.erase(0, end + 4);
    co_await server->Write(
        std::span(reinterpret_cast<const uint8_t*>(answer.data()), answer.size()));
    if (close_after) {
      server->Close();
      co_return;
    }
  }
}

// Three requests one after the other: one connection when the answers allow keeping it, one
// each otherwise (and when the body was left unread, the connection is not in a state to reuse).
TEST(XhttpHttp1Transport, KeepsTheConnectionWhenTheAnswerAllows) {
  struct Case {
    const char* name;
    std::string answer;
    bool read_body;
    int dials;
  } cases[] = {
      {"HTTP/1.1 keep-alive", "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nOK", true, 1},
      {"chunked keep-alive",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nOK\r\n0\r\n\r\n", true, 1},
      {"Connection: close", "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nOK",
       true, 3},
      {"HTTP/1.0", "HTTP/1.0 200 OK\r\nContent-Length: 2\r\n\r\nOK", true, 3},
      {"body left unread", "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nOK", false, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    asio::io_context ioc;
    int dials = 0;
    const bool close_after =
        c.answer.find("close") != std::string::npos || c.answer.starts_with("HTTP/1.0");
    auto transport = NewTransport(
        [&]() -> Task<Result<conn::ConnPtr>> {
          ++dials;
          std::pair<conn::ConnPtr, conn::ConnPtr> ends =
              common::net::deadline::Pipe(ioc.get_executor());
          asio::co_spawn(ioc, AnswerEachRequest(ends.second, c.answer, close_after),
                         asio::detached);
          co_return ends.first;
        },
        [](conn::ConnPtr raw, bool) -> Task<Result<conn::ConnPtr>> { co_return raw; }, nullptr,
        {"http/1.1"}, -1);
    std::vector<std::string> bodies;
    Error failure;
    conn::RunTask(ioc, [&]() -> Task<void> {
      for (int i = 0; i < 3; ++i) {
        Request request;
        request.scheme = "http";
        request.host = "example.com";
        request.path = "/n" + std::to_string(i);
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
        std::string body;
        uint8_t block[64];
        while (c.read_body) {
          auto r = co_await (*exchange)->ReadBody(block);
          body.append(reinterpret_cast<const char*>(block), r.n);
          if (r.err) break;
        }
        bodies.push_back(body);
      }
      // Ends the connection kept idle, and with it its server.
      transport->Close();
    }());
    EXPECT_FALSE(failure) << failure.text();
    EXPECT_EQ(bodies.size(), 3u);
    if (c.read_body) {
      for (const auto& body : bodies) {
        EXPECT_EQ(body, "OK");
      }
    }
    EXPECT_EQ(dials, c.dials);
  }
}

}  // namespace
}  // namespace tarsel::transport::xhttp
