// Feeds an arbitrary TCP byte stream, in reads of a size the first byte picks, to the packet
// multiplexer over the stream transport: every packet it hands out is non-empty, and once
// the stream fails every read reports the same error.
#include <boost/asio/io_context.hpp>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "common/net/conn/run_for_test.h"
#include "transport/openvpn/opcode.h"
#include "transport/openvpn/packet_mux.h"
#include "transport/shadowsocks/crypto/memory_conn_for_test.h"

namespace conn = tarsel::common::net::conn;
namespace ovpn = tarsel::transport::openvpn;

namespace {

conn::Task<void> Drain(std::shared_ptr<ovpn::PacketMux> mux) {
  auto bg = tarsel::context::cancel::Context::Background();
  for (int i = 0; i < 10000; ++i) {
    auto control = co_await mux->ReadPacket(bg, conn::kNoDeadline);
    if (!control) break;
    if (control->empty() || !ovpn::IsControlFirstByte((*control)[0])) std::abort();
  }
  for (int i = 0; i < 10000; ++i) {
    auto data = co_await mux->ReadDataPacket(bg);
    if (!data) {
      auto again = co_await mux->ReadDataPacket(bg);
      if (again || again.error().text() != data.error().text()) std::abort();
      break;
    }
    if (data->empty() || ovpn::IsControlFirstByte((*data)[0])) std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  boost::asio::io_context ioc;
  const size_t read_size = 1 + data[0] % 7;
  auto mem = std::make_shared<tarsel::transport::shadowsocks::crypto::MemoryConn>(
      ioc, std::vector<uint8_t>(data + 1, data + size), read_size);
  auto mux = ovpn::PacketMux::New(ovpn::NewTCPPacketIO(mem));
  conn::RunTask(ioc, Drain(mux));
  mux->Close();
  return 0;
}
