// Feeds arbitrary bytes to the TUIC version 4 readers: commands read from a stream in segments of
// a size set by the first byte, or one datagram decoded whole.
#include <boost/asio/io_context.hpp>
#include <cstdint>
#include <vector>

#include "common/net/conn/run_for_test.h"
#include "transport/shadowsocks/crypto/memory_conn_for_test.h"
#include "transport/tuic/v4/command.h"

namespace conn = tarsel::common::net::conn;
namespace v4 = tarsel::transport::tuic::v4;

namespace {

// Reads commands back to back, the head first and then the body by the reader for its type, until
// a read fails or 1000 commands have passed. Addresses are also converted, so that the conversions
// meet arbitrary contents too.
conn::Task<void> DrainTuicV4Stream(conn::ConnPtr stream) {
  for (int i = 0; i < 1000; ++i) {
    auto h = co_await v4::ReadCommandHead(*stream);
    if (!h) co_return;
    switch (h->type) {
      case v4::kAuthenticate: {
        auto a = co_await v4::ReadAuthenticateWithHead(*h, *stream);
        if (!a) co_return;
        break;
      }
      case v4::kConnect: {
        auto c = co_await v4::ReadConnectWithHead(*h, *stream);
        if (!c) co_return;
        (void)c->addr.SocksAddr();
        break;
      }
      case v4::kPacket: {
        auto p = co_await v4::ReadPacketWithHead(*h, *stream);
        if (!p) co_return;
        (void)p->addr.String();
        break;
      }
      case v4::kDissociate: {
        auto d = co_await v4::ReadDissociateWithHead(*h, *stream);
        if (!d) co_return;
        break;
      }
      case v4::kResponse: {
        auto r = co_await v4::ReadResponseWithHead(*h, *stream);
        if (!r) co_return;
        break;
      }
      // An unknown type has no known body length, so the bytes that follow are simply taken as the
      // next head.
      default:
        break;
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  // The lowest bit chooses between datagram and stream, the other seven set the segment size; the
  // remaining bytes, possibly none, are the input.
  const uint8_t mode = data[0];
  std::vector<uint8_t> input(data + 1, data + size);
  if (mode & 1) {
    auto p = v4::DecodePacket(input);
    // A packet that was accepted must also be encodable.
    if (p) (void)v4::Encode(*p);
    return 0;
  }
  boost::asio::io_context ioc;
  // Runs from 1 to 890 bytes: a first byte of 6 gives 1 + 3 * 7 = 22, and 254 gives 1 + 127 * 7 =
  // 890. Small segments split the fields across reads.
  const size_t read_size = 1 + (mode >> 1) * 7;
  auto mem = std::make_shared<tarsel::transport::shadowsocks::crypto::MemoryConn>(
      ioc, std::move(input), read_size);
  conn::RunTask(ioc, DrainTuicV4Stream(mem));
  return 0;
}
