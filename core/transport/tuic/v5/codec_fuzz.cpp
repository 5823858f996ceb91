// Feeds arbitrary bytes to the TUIC version 5 readers: the stream readers (the server's
// bidirectional and unidirectional streams) read in segments of a size set by the first byte, and
// the datagram decoder. The first byte also picks which.
#include <boost/asio/io_context.hpp>
#include <cstdint>
#include <vector>

#include "common/net/conn/run_for_test.h"
#include "transport/shadowsocks/crypto/memory_conn_for_test.h"
#include "transport/tuic/v5/command.h"

namespace conn = tarsel::common::net::conn;
namespace v5 = tarsel::transport::tuic::v5;

namespace {

conn::Task<void> DrainTuicV5Stream(conn::ConnPtr stream, uint8_t mode) {
  if (mode & 1) {
    auto c = co_await v5::ReadConnect(*stream);
    if (!c) co_return;
    (void)c->addr.String();
    (void)c->addr.SocksAddr();
    co_return;
  }
  for (int i = 0; i < 1000; ++i) {
    auto h = co_await v5::ReadCommandHead(*stream);
    if (!h) co_return;
    switch (h->type) {
      case v5::kAuthenticate: {
        auto a = co_await v5::ReadAuthenticateWithHead(*h, *stream);
        if (!a) co_return;
        break;
      }
      case v5::kPacket: {
        auto p = co_await v5::ReadPacketWithHead(*h, *stream);
        if (!p) co_return;
        (void)p->addr.UDPAddr();
        break;
      }
      case v5::kDissociate: {
        auto d = co_await v5::ReadDissociateWithHead(*h, *stream);
        if (!d) co_return;
        break;
      }
      default:
        break;
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const uint8_t mode = data[0];
  std::vector<uint8_t> input(data + 1, data + size);
  if (mode & 2) {
    auto p = v5::DecodePacket(input);
    if (p) (void)v5::Encode(*p);
    return 0;
  }
  boost::asio::io_context ioc;
  const size_t read_size = 1 + (mode >> 2) * 7;
  auto mem = std::make_shared<tarsel::transport::shadowsocks::crypto::MemoryConn>(
      ioc, std::move(input), read_size);
  conn::RunTask(ioc, DrainTuicV5Stream(mem, mode));
  return 0;
}
