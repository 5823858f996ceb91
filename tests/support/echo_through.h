#pragma once
// Byte round trips for transport tests: a recognisable pattern, an echo for the far end, and
// a writer that sends while it reads the echo back.
#include <gtest/gtest.h>

#include <algorithm>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/this_coro.hpp>
#include <memory>
#include <string>
#include <vector>

#include "common/net/conn/conn.h"

namespace nerovik::testing {

// `n` bytes that do not repeat within a frame, so a shifted or lost chunk shows.
inline std::string Pattern(size_t n) {
  std::string s(n, 0);
  for (size_t i = 0; i < n; ++i)
    s[i] = static_cast<char>(i * 13 + i / 1000);
  return s;
}

// Echoes what it reads until the peer ends, then closes.
inline tarsel::common::net::conn::Task<void> Echo(tarsel::common::net::conn::ConnPtr c) {
  std::vector<uint8_t> chunk(32768);
  for (;;) {
    auto r = co_await c->Read(chunk);
    if (r.n > 0) {
      auto w = co_await c->Write({chunk.data(), r.n});
      if (w.err) break;
    }
    if (r.err) break;
  }
  c->Close();
}

// Writes `text` in 20000-byte writes while reading the echo; closes `c` and gives what came
// back.
inline tarsel::common::net::conn::Task<std::string> EchoThrough(
    tarsel::common::net::conn::ConnPtr c, std::string text) {
  using tarsel::common::net::conn::ConnPtr;
  using tarsel::common::net::conn::Task;
  auto ex = co_await boost::asio::this_coro::executor;
  auto data = std::make_shared<const std::string>(std::move(text));
  boost::asio::co_spawn(
      ex,
      [](ConnPtr c, std::shared_ptr<const std::string> d) -> Task<void> {
        for (size_t at = 0; at < d->size(); at += 20000) {
          size_t n = std::min<size_t>(20000, d->size() - at);
          auto w = co_await c->Write({reinterpret_cast<const uint8_t*>(d->data()) + at, n});
          if (w.err) {
            ADD_FAILURE() << "write: " << w.err.text();
            co_return;
          }
        }
      }(c, data),
      boost::asio::detached);
  std::string back;
  std::vector<uint8_t> chunk(65536);
  while (back.size() < data->size()) {
    auto r = co_await c->Read(chunk);
    back.append(chunk.begin(), chunk.begin() + static_cast<long>(r.n));
    if (r.err) {
      ADD_FAILURE() << "read: " << r.err.text();
      break;
    }
  }
  c->Close();
  co_return back;
}

}  // namespace nerovik::testing
