// Feeds arbitrary bytes to the tunnel's message reader, in pieces and with a read buffer whose
// sizes the first byte picks.
#include <algorithm>
#include <boost/asio/io_context.hpp>
#include <cstdint>
#include <cstring>
#include <vector>

#include "common/net/conn/errors.h"
#include "common/net/conn/run_for_test.h"
#include "transport/gun/frame.h"

namespace conn = tarsel::common::net::conn;
namespace gun = tarsel::transport::gun;

namespace {

class Source final : public tarsel::component::http2::BodyReader {
 public:
  Source(const uint8_t* data, size_t size, size_t piece)
      : data_(data), size_(size), piece_(piece) {}
  conn::Task<conn::IoResult> Read(std::span<uint8_t> p) override {
    if (at_ == size_) co_return conn::IoResult{0, conn::kEOF};
    size_t n = std::min({p.size(), piece_, size_ - at_});
    std::memcpy(p.data(), data_ + at_, n);
    at_ += n;
    co_return conn::IoResult{n, {}};
  }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t piece_;
  size_t at_ = 0;
};

conn::Task<void> Drain(Source* source, size_t buffer) {
  gun::FrameReader reader;
  std::vector<uint8_t> p(buffer);
  for (int i = 0; i < 100000; ++i) {
    auto r = co_await reader.Read(*source, p);
    if (r.n > p.size()) __builtin_trap();
    if (r.err) co_return;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  Source source(data + 1, size - 1, 1 + (data[0] & 0x0F) * 5);
  boost::asio::io_context ioc;
  conn::RunTask(ioc, Drain(&source, 1 + (data[0] >> 4) * 40));
  return 0;
}
