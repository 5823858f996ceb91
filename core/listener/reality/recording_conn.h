#pragma once
// A pass-through layer that keeps a copy of everything read through it until told to stop:
// what a REALITY server read of a client it then relays to the real site must reach that site
// too.
#include <cstdint>
#include <vector>

#include "common/net/conn/conn.h"

namespace tarsel::listener::reality {

namespace conn = common::net::conn;

class RecordingConn final : public conn::Conn {
 public:
  explicit RecordingConn(conn::ConnPtr inner) : inner_(std::move(inner)) {}

  // Everything read so far; recording stops.
  std::vector<uint8_t> TakeRecorded();

  conn::Executor get_executor() override { return inner_->get_executor(); }
  conn::Task<conn::IoResult> Read(std::span<uint8_t> p) override;
  conn::Task<conn::IoResult> Write(std::span<const uint8_t> p) override { return inner_->Write(p); }
  Error Close() override { return inner_->Close(); }
  conn::Addr LocalAddr() override { return inner_->LocalAddr(); }
  conn::Addr RemoteAddr() override { return inner_->RemoteAddr(); }
  Error SetReadDeadline(conn::Deadline t) override { return inner_->SetReadDeadline(t); }
  Error SetWriteDeadline(conn::Deadline t) override { return inner_->SetWriteDeadline(t); }
  conn::Conn* Upstream() override { return inner_.get(); }
  bool ReaderReplaceable() override { return !recording_; }
  bool WriterReplaceable() override { return true; }

 private:
  conn::ConnPtr inner_;
  bool recording_ = true;
  std::vector<uint8_t> recorded_;
};

}  // namespace tarsel::listener::reality
