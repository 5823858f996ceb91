#pragma once
// BufferedConn: a connection with a read buffer in front, so a listener or a sniffer can look
// at the first bytes (Peek) without consuming them and put bytes back (PrependData). Once the
// buffer is drained (ReadCached hands its bytes over without copying) the layer is replaceable
// and the relay reads the inner connection directly.
#include <memory>

#include "common/net/buffered_reader.h"
#include "common/net/conn/layer_conn.h"

namespace tarsel::common::net {

class BufferedConn final : public conn::ForwardingConn {
 public:
  BufferedConn(conn::ConnPtr inner, std::shared_ptr<BufferedReader> reader, bool peeked);

  conn::Task<conn::IoResult> Read(std::span<uint8_t> p) override;
  conn::Task<Error> ReadBuffer(buf::Buffer& b) override;

  conn::Task<Result<uint8_t>> ReadByte() { return r_->ReadByte(); }
  Error UnreadByte() { return r_->UnreadByte(); }
  // Sets Peeked, then the next n bytes without consuming them.
  conn::Task<PeekResult> Peek(size_t n);
  bool Peeked() const { return peeked_; }
  void ResetPeeked() { peeked_ = false; }
  size_t Buffered() const { return r_ ? r_->Buffered() : 0; }
  conn::Task<conn::IoResult> Discard(size_t n) { return r_->Discard(n); }
  BufferedReader* Reader() { return r_.get(); }
  void Grow(size_t n) { r_->Grow(n); }
  void PrependData(std::span<const uint8_t> d) { r_->PrependData(d); }

  bool ReaderReplaceable() override { return !r_ || r_->Buffered() == 0; }
  bool WriterReplaceable() override { return true; }
  // The buffered bytes as a view of the store (used up before the next read), or a null
  // buffer; with nothing buffered the reader is dropped.
  buf::Buffer ReadCached() override;

 private:
  std::shared_ptr<BufferedReader> r_;
  bool peeked_ = false;
};

// A connection that already is a BufferedConn is returned itself.
std::shared_ptr<BufferedConn> NewBufferedConn(conn::ConnPtr c);
// Keeps the bytes a parser already read ahead into `reader` in front of the connection.
conn::ConnPtr WarpConnWithBioReader(conn::ConnPtr c, std::shared_ptr<BufferedReader> reader);

}  // namespace tarsel::common::net
