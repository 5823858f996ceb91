#pragma once
// A pass-through layer that keeps a copy of everything read through it until told to stop:
// what a camouflage server (REALITY, JLS) read of a client it then relays to the real site must
// reach that site too.
#include <cstdint>
#include <vector>

#include "common/net/conn/layer_conn.h"

namespace tarsel::common::net {

class RecordingConn final : public conn::LayerConn {
 public:
  using LayerConn::LayerConn;

  // Everything read so far; recording stops.
  std::vector<uint8_t> TakeRecorded();

  conn::Task<conn::IoResult> Read(std::span<uint8_t> p) override;
  conn::Task<conn::IoResult> Write(std::span<const uint8_t> p) override { return inner_->Write(p); }
  bool ReaderReplaceable() override { return !recording_; }
  bool WriterReplaceable() override { return true; }

 private:
  bool recording_ = true;
  std::vector<uint8_t> recorded_;
};

}  // namespace tarsel::common::net
