#pragma once
// DirectionalConn: one connection made of a reader and a writer over the same transport (the
// Sudoku uplink codec one way, the downlink codec or the packed downlink the other).
// PreBufferedConn: bytes already taken from a connection, handed out again before it.
#include <vector>

#include "common/net/conn/layer_conn.h"

namespace tarsel::transport::sudoku {

namespace conn = common::net::conn;

class DirectionalConn final : public conn::LayerConn {
 public:
  DirectionalConn(conn::ConnPtr transport, conn::ConnPtr reader, conn::ConnPtr writer)
      : LayerConn(std::move(transport)), reader_(std::move(reader)), writer_(std::move(writer)) {}

  void ReplaceWriter(conn::ConnPtr writer) { writer_ = std::move(writer); }

  conn::Task<conn::IoResult> Read(std::span<uint8_t> p) override { return reader_->Read(p); }
  conn::Task<conn::IoResult> Write(std::span<const uint8_t> p) override {
    return writer_->Write(p);
  }

 private:
  conn::ConnPtr reader_;
  conn::ConnPtr writer_;
};

class PreBufferedConn final : public conn::LayerConn {
 public:
  PreBufferedConn(conn::ConnPtr inner, std::vector<uint8_t> prefix)
      : LayerConn(std::move(inner)), prefix_(std::move(prefix)) {}

  conn::Task<conn::IoResult> Read(std::span<uint8_t> p) override;
  conn::Task<conn::IoResult> Write(std::span<const uint8_t> p) override { return inner_->Write(p); }
  bool ReaderReplaceable() override { return off_ == prefix_.size(); }
  bool WriterReplaceable() override { return true; }

 private:
  std::vector<uint8_t> prefix_;
  size_t off_ = 0;
};

}  // namespace tarsel::transport::sudoku
