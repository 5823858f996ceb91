#pragma once
// A peer that sends its bytes in given pieces, one piece a read, then ends the stream: the
// reader sees every cut a network could make. What is written to it is kept.
#include <algorithm>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <string>
#include <utility>
#include <vector>

#include "common/net/conn/conn.h"

namespace tarsel::component::http::testing {

class PiecesConn final : public common::net::conn::Conn {
 public:
  PiecesConn(boost::asio::io_context& ioc, std::vector<std::string> pieces)
      : ex_(ioc.get_executor()), pieces_(std::move(pieces)) {}

  common::net::conn::Executor get_executor() override { return ex_; }

  common::net::conn::Task<common::net::conn::IoResult> Read(std::span<uint8_t> p) override {
    // Each read goes through the executor, as a socket's does.
    co_await boost::asio::post(ex_, boost::asio::use_awaitable);
    while (next_ < pieces_.size() && at_ == pieces_[next_].size()) {
      ++next_;
      at_ = 0;
    }
    if (next_ == pieces_.size()) co_return common::net::conn::IoResult{0, common::net::conn::kEOF};
    const std::string& piece = pieces_[next_];
    const size_t n = std::min(p.size(), piece.size() - at_);
    std::copy_n(piece.begin() + static_cast<std::ptrdiff_t>(at_), n, p.begin());
    at_ += n;
    co_return common::net::conn::IoResult{n, {}};
  }
  common::net::conn::Task<common::net::conn::IoResult> Write(std::span<const uint8_t> p) override {
    written_.append(p.begin(), p.end());
    co_return common::net::conn::IoResult{p.size(), {}};
  }
  Error Close() override { return {}; }
  common::net::conn::Addr LocalAddr() override { return {}; }
  common::net::conn::Addr RemoteAddr() override { return {}; }
  Error SetReadDeadline(common::net::conn::Deadline) override { return {}; }
  Error SetWriteDeadline(common::net::conn::Deadline) override { return {}; }

  const std::string& Written() const { return written_; }

 private:
  common::net::conn::Executor ex_;
  std::vector<std::string> pieces_;
  size_t next_ = 0;
  size_t at_ = 0;
  std::string written_;
};

}  // namespace tarsel::component::http::testing
