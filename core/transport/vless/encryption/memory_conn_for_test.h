#pragma once
// Test streams: MemoryConn serves given bytes (then kEOF) and keeps what is written;
// RecordingConn passes everything to a real stream and keeps a copy of each write.
#include <algorithm>
#include <boost/asio/io_context.hpp>
#include <vector>

#include "common/net/conn/conn.h"

namespace tarsel::transport::vless::encryption {

class MemoryConn final : public common::net::conn::Conn {
 public:
  MemoryConn(boost::asio::io_context& ioc, std::vector<uint8_t> input, size_t read_size = 1 << 20)
      : ex_(ioc.get_executor()), input_(std::move(input)), read_size_(read_size) {}

  std::vector<std::vector<uint8_t>> writes;
  size_t consumed() const { return off_; }

  common::net::conn::Executor get_executor() override { return ex_; }
  common::net::conn::Task<common::net::conn::IoResult> Read(std::span<uint8_t> p) override {
    if (off_ >= input_.size()) co_return common::net::conn::IoResult{0, common::net::conn::kEOF};
    const size_t n = std::min({p.size(), read_size_, input_.size() - off_});
    std::copy_n(input_.begin() + static_cast<ptrdiff_t>(off_), n, p.begin());
    off_ += n;
    co_return common::net::conn::IoResult{n, {}};
  }
  common::net::conn::Task<common::net::conn::IoResult> Write(std::span<const uint8_t> p) override {
    writes.emplace_back(p.begin(), p.end());
    co_return common::net::conn::IoResult{p.size(), {}};
  }
  Error Close() override { return {}; }
  common::net::conn::Addr LocalAddr() override { return {}; }
  common::net::conn::Addr RemoteAddr() override { return {}; }
  Error SetReadDeadline(common::net::conn::Deadline) override { return {}; }
  Error SetWriteDeadline(common::net::conn::Deadline) override { return {}; }

 private:
  common::net::conn::Executor ex_;
  std::vector<uint8_t> input_;
  size_t read_size_;
  size_t off_ = 0;
};

class RecordingConn final : public common::net::conn::Conn {
 public:
  explicit RecordingConn(common::net::conn::ConnPtr inner) : inner_(std::move(inner)) {}

  std::vector<std::vector<uint8_t>> writes;
  std::vector<uint8_t> Written() const {
    std::vector<uint8_t> all;
    for (const auto& w : writes)
      all.insert(all.end(), w.begin(), w.end());
    return all;
  }

  common::net::conn::Executor get_executor() override { return inner_->get_executor(); }
  common::net::conn::Task<common::net::conn::IoResult> Read(std::span<uint8_t> p) override {
    return inner_->Read(p);
  }
  common::net::conn::Task<common::net::conn::IoResult> Write(std::span<const uint8_t> p) override {
    writes.emplace_back(p.begin(), p.end());
    return inner_->Write(p);
  }
  Error Close() override { return inner_->Close(); }
  common::net::conn::Addr LocalAddr() override { return inner_->LocalAddr(); }
  common::net::conn::Addr RemoteAddr() override { return inner_->RemoteAddr(); }
  Error SetReadDeadline(common::net::conn::Deadline t) override {
    return inner_->SetReadDeadline(t);
  }
  Error SetWriteDeadline(common::net::conn::Deadline t) override {
    return inner_->SetWriteDeadline(t);
  }

 private:
  common::net::conn::ConnPtr inner_;
};

}  // namespace tarsel::transport::vless::encryption
