#include "common/net/buffered_conn.h"

#include <algorithm>
#include <cstring>

namespace tarsel::common::net {

namespace {
constexpr size_t kReaderSize = 4096;
}

BufferedConn::BufferedConn(conn::ConnPtr inner, std::shared_ptr<BufferedReader> reader, bool peeked)
    : ForwardingConn(std::move(inner)), r_(std::move(reader)), peeked_(peeked) {}

conn::Task<conn::IoResult> BufferedConn::Read(std::span<uint8_t> p) {
  if (!r_) return inner_->Read(p);
  return r_->Read(p);
}

conn::Task<PeekResult> BufferedConn::Peek(size_t n) {
  peeked_ = true;
  return r_->Peek(n);
}

conn::Task<Error> BufferedConn::ReadBuffer(buf::Buffer& b) {
  if (r_ && r_->Buffered() > 0) {
    auto held = r_->BufferedBytes();
    size_t n = b.Write(held);
    r_->Consume(n);
    co_return Error();
  }
  co_return co_await inner_->ReadBuffer(b);
}

buf::Buffer BufferedConn::ReadCached() {
  if (r_ && r_->Buffered() > 0) {
    auto held = r_->BufferedBytes();
    r_->Consume(held.size());
    return buf::As(held);
  }
  r_.reset();
  return {};
}

std::shared_ptr<BufferedConn> NewBufferedConn(conn::ConnPtr c) {
  if (auto same = std::dynamic_pointer_cast<BufferedConn>(c)) return same;
  auto reader = std::make_shared<BufferedReader>(c.get(), kReaderSize);
  return std::make_shared<BufferedConn>(std::move(c), std::move(reader), false);
}

conn::ConnPtr WarpConnWithBioReader(conn::ConnPtr c, std::shared_ptr<BufferedReader> reader) {
  if (!reader || reader->Buffered() == 0) return c;
  if (auto same = std::dynamic_pointer_cast<BufferedConn>(c);
      same && same->Reader() == reader.get()) {
    return same;
  }
  return std::make_shared<BufferedConn>(std::move(c), std::move(reader), true);
}

}  // namespace tarsel::common::net
