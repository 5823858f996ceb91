// Feeds arbitrary stream bytes to the TCP request and response readers (as a server after the
// request id, and as a client); an address they accept must stay within its limit and write
// back to a request that reads the same address again.
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "transport/hysteria2/frame.h"

namespace hy2 = tarsel::transport::hysteria2;
namespace nc = tarsel::common::net::conn;

namespace {

// A stream that hands out fixed bytes in small reads, then ends.
class BytesConn final : public nc::Conn {
 public:
  BytesConn(boost::asio::io_context& ioc, std::vector<uint8_t> bytes)
      : ex_(ioc.get_executor()), bytes_(std::move(bytes)) {}
  nc::Executor get_executor() override { return ex_; }
  nc::Task<nc::IoResult> Read(std::span<uint8_t> p) override {
    if (at_ == bytes_.size()) co_return nc::IoResult{0, nc::kEOF};
    const size_t n = std::min({p.size(), bytes_.size() - at_, size_t{7}});
    std::memcpy(p.data(), bytes_.data() + at_, n);
    at_ += n;
    co_return nc::IoResult{n, {}};
  }
  nc::Task<nc::IoResult> Write(std::span<const uint8_t> p) override {
    co_return nc::IoResult{p.size(), {}};
  }
  tarsel::Error Close() override { return {}; }
  nc::Addr LocalAddr() override { return {}; }
  nc::Addr RemoteAddr() override { return {}; }
  tarsel::Error SetReadDeadline(nc::Deadline) override { return {}; }
  tarsel::Error SetWriteDeadline(nc::Deadline) override { return {}; }

 private:
  nc::Executor ex_;
  std::vector<uint8_t> bytes_;
  size_t at_ = 0;
};

nc::Task<void> Check(boost::asio::io_context& ioc, std::vector<uint8_t> bytes) {
  BytesConn request(ioc, bytes);
  auto address = co_await hy2::ReadTcpRequestAddress(request);
  if (address) {
    if (address->size() > hy2::kMaxAddressLength) std::abort();
    auto wire = hy2::EncodeTcpRequest(*address, "");
    BytesConn again(ioc, std::vector<uint8_t>(wire.begin() + 2, wire.end()));
    auto reread = co_await hy2::ReadTcpRequestAddress(again);
    if (!reread || *reread != *address) std::abort();
  }
  BytesConn response(ioc, bytes);
  (void)co_await hy2::ReadTcpResponse(response);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  boost::asio::io_context ioc;
  boost::asio::co_spawn(ioc, Check(ioc, std::vector<uint8_t>(data, data + size)),
                        boost::asio::detached);
  ioc.run();
  return 0;
}
