#pragma once
// A connection that forwards to another and records the size of every write, for tests that
// check how a session shapes its writes.
#include <memory>
#include <vector>

#include "common/net/conn/conn.h"

namespace tarsel::transport::anytls::session::testing {

class RecordingConn final : public common::net::conn::Conn {
 public:
  RecordingConn(common::net::conn::ConnPtr inner, std::shared_ptr<std::vector<size_t>> sizes)
      : inner_(std::move(inner)), sizes_(std::move(sizes)) {}
  common::net::conn::Executor get_executor() override { return inner_->get_executor(); }
  common::net::conn::Task<common::net::conn::IoResult> Read(std::span<uint8_t> p) override {
    return inner_->Read(p);
  }
  common::net::conn::Task<common::net::conn::IoResult> Write(std::span<const uint8_t> p) override {
    sizes_->push_back(p.size());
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
  std::shared_ptr<std::vector<size_t>> sizes_;
};

}  // namespace tarsel::transport::anytls::session::testing
