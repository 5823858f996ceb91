#pragma once
// CachedConn: a connection whose first reads return bytes captured earlier (not copied; the
// caller keeps them alive), then the connection's own.
#include <span>

#include "common/net/conn/conn.h"

namespace tarsel::common::net {

class CachedConn final : public conn::Conn {
 public:
  CachedConn(conn::ConnPtr inner, std::span<uint8_t> data)
      : inner_(std::move(inner)), data_(data) {}

  conn::Executor get_executor() override { return inner_->get_executor(); }
  conn::Task<conn::IoResult> Read(std::span<uint8_t> p) override;
  conn::Task<conn::IoResult> Write(std::span<const uint8_t> p) override { return inner_->Write(p); }
  // Buffer reads get the cached bytes only through ReadCached.
  conn::Task<Error> ReadBuffer(buf::Buffer& b) override { return inner_->ReadBuffer(b); }
  conn::Task<Error> WriteBuffer(buf::Buffer b) override {
    return inner_->WriteBuffer(std::move(b));
  }
  Error Close() override { return inner_->Close(); }
  conn::Addr LocalAddr() override { return inner_->LocalAddr(); }
  conn::Addr RemoteAddr() override { return inner_->RemoteAddr(); }
  Error SetDeadline(conn::Deadline t) override { return inner_->SetDeadline(t); }
  Error SetReadDeadline(conn::Deadline t) override { return inner_->SetReadDeadline(t); }
  Error SetWriteDeadline(conn::Deadline t) override { return inner_->SetWriteDeadline(t); }

  conn::Conn* Upstream() override { return inner_.get(); }
  bool ReaderReplaceable() override { return data_.empty(); }
  bool WriterReplaceable() override { return true; }
  buf::Buffer ReadCached() override;

 private:
  conn::ConnPtr inner_;
  std::span<uint8_t> data_;
};

inline std::shared_ptr<CachedConn> NewCachedConn(conn::ConnPtr c, std::span<uint8_t> data) {
  return std::make_shared<CachedConn>(std::move(c), data);
}

}  // namespace tarsel::common::net
