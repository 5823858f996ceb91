// Feeds arbitrary bytes to the GOST relay readers: the reply reader, then the UDP association's
// datagram reader over what follows, read with small or large buffers in segments of an
// input-chosen size. The first byte picks the mode.
#include <boost/asio/io_context.hpp>
#include <cstdint>
#include <vector>

#include "common/net/conn/run_for_test.h"
#include "transport/gost/relay_codec.h"
#include "transport/gost/relay_packet_conn.h"
#include "transport/shadowsocks/crypto/memory_conn_for_test.h"

namespace nc = tarsel::common::net::conn;
namespace gost = tarsel::transport::gost;

namespace {

nc::Task<void> DrainRelay(std::shared_ptr<nc::Conn> c, uint8_t mode) {
  if (!(mode & 1)) {
    tarsel::Error err = co_await gost::ReadRelayConnectResponse(*c);
    if (err) co_return;
  }
  gost::RelayPacketConn pc(
      c, nc::Addr::Udp(boost::asio::ip::address_v4::loopback(), static_cast<uint16_t>(53)));
  std::vector<uint8_t> buf((mode & 2) ? 7 : 65536);
  for (int i = 0; i < 10000; ++i) {
    nc::ReadFromResult r = co_await pc.ReadFrom(buf);
    if (r.err) co_return;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const uint8_t mode = data[0];
  boost::asio::io_context ioc;
  const size_t read_size = 1 + (mode >> 2) * 31;
  auto mem = std::make_shared<tarsel::transport::shadowsocks::crypto::MemoryConn>(
      ioc, std::vector<uint8_t>(data + 1, data + size), read_size);
  nc::RunTask(ioc, DrainRelay(mem, mode));
  return 0;
}
