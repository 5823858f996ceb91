#pragma once
// MemoryConn: a connection over bytes in memory for the Sudoku layer tests. Reads hand out the
// input `chunk` bytes at a time (so a reader meets every split) and then kEOF; writes are kept
// one by one.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <span>
#include <utility>
#include <vector>

#include "common/net/conn/conn.h"
#include "common/net/conn/errors.h"

namespace tarsel::transport::sudoku::fakes {

namespace conn = common::net::conn;

class MemoryConn final : public conn::Conn {
 public:
  MemoryConn(conn::Executor ex, std::vector<uint8_t> input = {}, size_t chunk = SIZE_MAX)
      : ex_(std::move(ex)), input_(std::move(input)), chunk_(chunk) {}

  conn::Executor get_executor() override { return ex_; }
  conn::Task<conn::IoResult> Read(std::span<uint8_t> p) override {
    if (closed_) co_return conn::IoResult{0, conn::kClosed};
    if (p.empty()) co_return conn::IoResult{};
    if (off_ == input_.size()) co_return conn::IoResult{0, end_error};
    size_t n = std::min({p.size(), chunk_, input_.size() - off_});
    std::memcpy(p.data(), input_.data() + off_, n);
    off_ += n;
    co_return conn::IoResult{n, {}};
  }
  conn::Task<conn::IoResult> Write(std::span<const uint8_t> p) override {
    if (closed_ || write_error)
      co_return conn::IoResult{0, write_error ? write_error : conn::kClosed};
    writes.emplace_back(p.begin(), p.end());
    co_return conn::IoResult{p.size(), {}};
  }
  Error Close() override {
    closed_ = true;
    return {};
  }
  conn::Addr LocalAddr() override { return {}; }
  conn::Addr RemoteAddr() override { return {}; }
  Error SetReadDeadline(conn::Deadline) override { return {}; }
  Error SetWriteDeadline(conn::Deadline) override { return {}; }

  void Feed(std::span<const uint8_t> more) {
    input_.insert(input_.end(), more.begin(), more.end());
  }
  // Everything written, joined.
  std::vector<uint8_t> Written() const {
    std::vector<uint8_t> all;
    for (const auto& w : writes)
      all.insert(all.end(), w.begin(), w.end());
    return all;
  }
  bool closed() const { return closed_; }

  std::vector<std::vector<uint8_t>> writes;
  Error end_error = conn::kEOF;
  Error write_error;

 private:
  conn::Executor ex_;
  std::vector<uint8_t> input_;
  size_t chunk_;
  size_t off_ = 0;
  bool closed_ = false;
};

}  // namespace tarsel::transport::sudoku::fakes
