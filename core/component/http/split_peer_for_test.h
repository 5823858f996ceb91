#pragma once
// A peer that sends its bytes in given pieces, each taken by a read of its own (the pipe hands
// one write to the reads and waits until it is taken), then ends the stream: the reader sees
// every cut a network could make.
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "common/net/conn/run_for_test.h"
#include "common/net/deadline/pipe.h"

namespace tarsel::component::http::testing {

inline common::net::conn::Task<void> SendInPieces(common::net::conn::ConnPtr peer,
                                                  std::vector<std::string> pieces) {
  for (const std::string& piece : pieces) {
    if (piece.empty()) continue;
    auto r = co_await peer->Write(
        std::span(reinterpret_cast<const uint8_t*>(piece.data()), piece.size()));
    if (r.err) break;
  }
  peer->Close();
}

// What `read` makes of the stream of the peer that sends `pieces`.
template <class Read>
auto ReadFromPieces(std::vector<std::string> pieces, Read read) {
  boost::asio::io_context ioc;
  std::pair<common::net::conn::ConnPtr, common::net::conn::ConnPtr> ends =
      common::net::deadline::Pipe(ioc.get_executor());
  boost::asio::co_spawn(ioc, SendInPieces(ends.second, std::move(pieces)), boost::asio::detached);
  auto reading = [](Read read, common::net::conn::ConnPtr c) -> decltype(read(c)) {
    auto task = read(c);
    auto out = co_await std::move(task);
    c->Close();  // a peer still sending stops
    co_return out;
  }(std::move(read), ends.first);
  return common::net::conn::RunTask(ioc, std::move(reading));
}

}  // namespace tarsel::component::http::testing
