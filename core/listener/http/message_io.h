#pragma once
// Reading and writing HTTP/1 messages over the engine's connections: Beast's parser is fed by
// hand because a Conn is not an Asio stream.
#include <boost/beast/http.hpp>
#include <sstream>
#include <string>

#include "common/errors/errors.h"
#include "common/net/conn/conn.h"

namespace tarsel::listener::http {

namespace beast_http = boost::beast::http;
using common::net::conn::Task;

// Reads one message into `parser`. `pending` holds bytes read ahead of the previous message
// and keeps those read ahead of this one.
template <class Parser>
Task<Error> ReadMessage(common::net::conn::Conn& c, std::string& pending, Parser& parser) {
  parser.eager(true);
  for (;;) {
    if (!pending.empty()) {
      boost::beast::error_code ec;
      size_t used = parser.put(boost::asio::buffer(pending), ec);
      pending.erase(0, used);
      if (ec && ec != beast_http::error::need_more) co_return Error::New(ec.message());
      if (parser.is_done()) co_return Error{};
      if (used > 0 && !ec && !pending.empty()) continue;
    }
    uint8_t chunk[4096];
    auto r = co_await c.Read(chunk);
    if (r.err) {
      if (!Is(r.err, common::net::conn::kEOF) || !parser.got_some()) co_return r.err;
      boost::beast::error_code ec;
      parser.put_eof(ec);
      if (ec) co_return Error::New(ec.message());
      co_return Error{};
    }
    pending.append(reinterpret_cast<const char*>(chunk), r.n);
  }
}

template <class Message>
Task<Error> WriteMessage(common::net::conn::Conn& c, const Message& m) {
  std::ostringstream os;
  os << m;
  std::string text = os.str();
  auto r = co_await c.Write(std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
  co_return r.err;
}

inline Task<Error> WriteText(common::net::conn::Conn& c, std::string_view text) {
  auto r = co_await c.Write(std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
  co_return r.err;
}

}  // namespace tarsel::listener::http
