// Feeds arbitrary bytes to the Vision reader as the framed stream (the user id put in front
// when the first byte's low bit is set, so that the frames behind it are reached), with the
// outer TLS holding a few of them for the raw switch; then writes them through a Vision writer,
// which runs the TLS filter and the cutting of large chunks. The first byte also picks the read
// size.
#include <boost/asio/io_context.hpp>
#include <cstdint>
#include <vector>

#include "common/net/conn/run_for_test.h"
#include "transport/shadowsocks/crypto/memory_conn_for_test.h"
#include "transport/vless/vision/conn.h"

namespace conn = tarsel::common::net::conn;
namespace vision = tarsel::transport::vless::vision;
using tarsel::transport::shadowsocks::crypto::MemoryConn;

namespace {

const vision::UserID kFuzzId = {7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7};

class HoldingTls final : public conn::Conn, public tarsel::component::tls::RawHandover {
 public:
  HoldingTls(conn::ConnPtr raw, std::vector<uint8_t> held) : raw_(std::move(raw)), held_(held) {}
  bool HandshakeComplete() const override { return true; }
  uint16_t NegotiatedVersion() const override { return 0x0304; }
  std::vector<uint8_t> TakeDecrypted() override { return std::exchange(held_, {}); }
  std::vector<uint8_t> TakeUndecrypted() override { return {}; }
  conn::Executor get_executor() override { return raw_->get_executor(); }
  conn::Task<conn::IoResult> Read(std::span<uint8_t> p) override { return raw_->Read(p); }
  conn::Task<conn::IoResult> Write(std::span<const uint8_t> p) override { return raw_->Write(p); }
  tarsel::Error Close() override { return {}; }
  conn::Addr LocalAddr() override { return {}; }
  conn::Addr RemoteAddr() override { return {}; }
  tarsel::Error SetReadDeadline(conn::Deadline) override { return {}; }
  tarsel::Error SetWriteDeadline(conn::Deadline) override { return {}; }
  conn::Conn* Upstream() override { return raw_.get(); }

 private:
  conn::ConnPtr raw_;
  std::vector<uint8_t> held_;
};

conn::Task<void> Drain(conn::ConnPtr reader, conn::ConnPtr writer, std::vector<uint8_t> input,
                       size_t read_size) {
  std::vector<uint8_t> buf(read_size);
  for (int i = 0; i < 1000; ++i) {
    conn::IoResult r = co_await reader->Read(buf);
    if (r.err) break;
  }
  for (size_t at = 0; at < input.size(); at += read_size) {
    const size_t n = std::min(read_size, input.size() - at);
    conn::IoResult w = co_await writer->Write(std::span(input).subspan(at, n));
    if (w.err) break;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const uint8_t mode = data[0];
  std::vector<uint8_t> input(data + 1, data + size);
  std::vector<uint8_t> framed;
  if (mode & 1) framed.assign(kFuzzId.begin(), kFuzzId.end());
  framed.insert(framed.end(), input.begin(), input.end());
  const size_t read_size = 1 + (mode >> 1) * 131;
  boost::asio::io_context ioc;
  auto raw = std::make_shared<MemoryConn>(ioc, input, read_size);
  auto outer = std::make_shared<HoldingTls>(
      raw, std::vector<uint8_t>(input.begin(), input.begin() + std::min<size_t>(input.size(), 7)));
  auto made = vision::NewConn(std::make_shared<MemoryConn>(ioc, framed, read_size), outer, kFuzzId);
  auto writer_outer = std::make_shared<HoldingTls>(std::make_shared<MemoryConn>(ioc, input), input);
  auto writer = vision::NewConn(std::make_shared<MemoryConn>(ioc, std::vector<uint8_t>{}),
                                writer_outer, kFuzzId);
  if (!made || !writer) return 0;
  conn::RunTask(ioc, Drain(*made, *writer, std::move(input), read_size));
  return 0;
}
