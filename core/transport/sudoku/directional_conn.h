#pragma once
// DirectionalConn: one connection made of a reader and a writer over the same transport (the
// Sudoku uplink codec one way, the downlink codec or the packed downlink the other).
// PreBufferedConn: bytes already taken from a connection, handed out again before it.
#include <vector>

#include "common/net/conn/conn.h"

namespace tarsel::transport::sudoku {

namespace conn = common::net::conn;

class DirectionalConn final : public conn::Conn {
 public:
  DirectionalConn(conn::ConnPtr transport, conn::ConnPtr reader, conn::ConnPtr writer)
      : transport_(std::move(transport)), reader_(std::move(reader)), writer_(std::move(writer)) {}

  void ReplaceWriter(conn::ConnPtr writer) { writer_ = std::move(writer); }

  conn::Executor get_executor() override { return transport_->get_executor(); }
  conn::Task<conn::IoResult> Read(std::span<uint8_t> p) override { return reader_->Read(p); }
  conn::Task<conn::IoResult> Write(std::span<const uint8_t> p) override {
    return writer_->Write(p);
  }
  Error Close() override { return transport_->Close(); }
  Error CloseWrite() override { return transport_->CloseWrite(); }
  conn::Addr LocalAddr() override { return transport_->LocalAddr(); }
  conn::Addr RemoteAddr() override { return transport_->RemoteAddr(); }
  Error SetDeadline(conn::Deadline t) override { return transport_->SetDeadline(t); }
  Error SetReadDeadline(conn::Deadline t) override { return transport_->SetReadDeadline(t); }
  Error SetWriteDeadline(conn::Deadline t) override { return transport_->SetWriteDeadline(t); }
  conn::Conn* Upstream() override { return transport_.get(); }

 private:
  conn::ConnPtr transport_;
  conn::ConnPtr reader_;
  conn::ConnPtr writer_;
};

class PreBufferedConn final : public conn::Conn {
 public:
  PreBufferedConn(conn::ConnPtr inner, std::vector<uint8_t> prefix)
      : inner_(std::move(inner)), prefix_(std::move(prefix)) {}

  conn::Executor get_executor() override { return inner_->get_executor(); }
  conn::Task<conn::IoResult> Read(std::span<uint8_t> p) override;
  conn::Task<conn::IoResult> Write(std::span<const uint8_t> p) override { return inner_->Write(p); }
  Error Close() override { return inner_->Close(); }
  Error CloseWrite() override { return inner_->CloseWrite(); }
  conn::Addr LocalAddr() override { return inner_->LocalAddr(); }
  conn::Addr RemoteAddr() override { return inner_->RemoteAddr(); }
  Error SetDeadline(conn::Deadline t) override { return inner_->SetDeadline(t); }
  Error SetReadDeadline(conn::Deadline t) override { return inner_->SetReadDeadline(t); }
  Error SetWriteDeadline(conn::Deadline t) override { return inner_->SetWriteDeadline(t); }
  conn::Conn* Upstream() override { return inner_.get(); }
  bool ReaderReplaceable() override { return off_ == prefix_.size(); }
  bool WriterReplaceable() override { return true; }

 private:
  conn::ConnPtr inner_;
  std::vector<uint8_t> prefix_;
  size_t off_ = 0;
};

}  // namespace tarsel::transport::sudoku
