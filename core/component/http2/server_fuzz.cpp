// Feeds arbitrary bytes to an HTTP/2 server session as what a client sent, in pieces whose size
// the first byte picks; every request's body is read and echoed, so frames reach the streams.
#include <algorithm>
#include <boost/asio/io_context.hpp>
#include <cstdint>
#include <vector>

#include "common/net/conn/errors.h"
#include "common/net/conn/run_for_test.h"
#include "component/http2/session.h"

namespace conn = tarsel::common::net::conn;
namespace http2 = tarsel::component::http2;

namespace {

// The client's bytes in pieces, then the end; what the server writes is dropped.
class InputConn final : public conn::Conn {
 public:
  InputConn(boost::asio::io_context& ioc, std::vector<uint8_t> input, size_t piece)
      : ex_(ioc.get_executor()), input_(std::move(input)), piece_(piece) {}
  conn::Executor get_executor() override { return ex_; }
  conn::Task<conn::IoResult> Read(std::span<uint8_t> p) override {
    if (at_ >= input_.size()) co_return conn::IoResult{0, conn::kEOF};
    size_t n = std::min({p.size(), piece_, input_.size() - at_});
    std::copy_n(input_.begin() + static_cast<ptrdiff_t>(at_), n, p.begin());
    at_ += n;
    co_return conn::IoResult{n, {}};
  }
  conn::Task<conn::IoResult> Write(std::span<const uint8_t> p) override {
    co_return conn::IoResult{p.size(), {}};
  }
  tarsel::Error Close() override { return {}; }
  conn::Addr LocalAddr() override { return {}; }
  conn::Addr RemoteAddr() override { return {}; }
  tarsel::Error SetReadDeadline(conn::Deadline) override { return {}; }
  tarsel::Error SetWriteDeadline(conn::Deadline) override { return {}; }

 private:
  conn::Executor ex_;
  std::vector<uint8_t> input_;
  size_t piece_;
  size_t at_ = 0;
};

conn::Task<void> Echo(http2::ServerRequest& request, http2::ResponseWriter& response) {
  response.Header().emplace_back("x-path", request.path);
  std::vector<uint8_t> chunk(1000);
  for (int i = 0; i < 100; ++i) {
    auto r = co_await request.body->Read(chunk);
    if (r.n > 0) co_await response.Write({chunk.data(), r.n});
    if (r.err) break;
  }
}

conn::Task<void> Serve(std::shared_ptr<http2::Session> session) {
  co_await session->Serve();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  boost::asio::io_context ioc;
  size_t piece = 1 + data[0] * 64;
  auto input = std::make_shared<InputConn>(ioc, std::vector<uint8_t>(data + 1, data + size), piece);
  http2::Settings settings;
  settings.stream_window = 65535;  // small windows reach the flow-control paths
  auto session = http2::Session::Server(input, Echo, settings);
  if (!session.ok()) return 0;
  conn::RunTask(ioc, Serve(*session));
  return 0;
}
