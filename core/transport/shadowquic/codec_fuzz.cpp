// Feeds arbitrary bytes to the ShadowQUIC readers as a server and a client meet them: a command
// stream (command, address), a UDP association's control records, an extension stream
// (opcode, Brutal frame), a unidirectional packet stream, and a datagram. The first byte picks
// the reader and the size of the reads.
#include <boost/asio/io_context.hpp>
#include <cstdint>
#include <vector>

#include "common/net/conn/run_for_test.h"
#include "transport/shadowquic/codec.h"
#include "transport/shadowsocks/crypto/memory_conn_for_test.h"
#include "transport/socks5/read_addr.h"

namespace nc = tarsel::common::net::conn;
namespace sq = tarsel::transport::shadowquic;

namespace {

nc::Task<void> DrainShadowQuicStream(nc::Conn& c, uint8_t mode) {
  switch (mode % 4) {
    case 0: {
      auto command = co_await sq::ReadCommand(c);
      if (!command) co_return;
      auto addr = co_await sq::ReadRequestAddr(c);
      if (addr) (void)sq::AddrToNetAddr(*addr).String();
      co_return;
    }
    case 1:
      for (int i = 0; i < 1000; ++i) {
        auto control = co_await sq::ReadUDPControl(c);
        if (!control) co_return;
        (void)sq::EncodeUDPControl(control->addr, control->id);
      }
      co_return;
    case 2: {
      auto opcode = co_await sq::ReadExtensionOpcode(c);
      if (!opcode) co_return;
      auto frame = co_await sq::ReadBrutalFrame(c);
      if (frame) (void)sq::EncodeBrutalResponse(frame->rate, frame->fell_back);
      co_return;
    }
    default: {
      auto id = co_await sq::ReadUint16(c);
      if (!id) co_return;
      for (int i = 0; i < 1000; ++i) {
        auto length = co_await sq::ReadUint16(c);
        if (!length) co_return;
        std::vector<uint8_t> payload(*length);
        if (tarsel::Error err = co_await tarsel::transport::socks5::ReadFull(c, payload)) co_return;
      }
      co_return;
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const uint8_t mode = data[0];
  std::vector<uint8_t> input(data + 1, data + size);
  if (auto d = sq::DecodeDatagram(input)) (void)sq::EncodeDatagram(d->id, d->payload);
  boost::asio::io_context ioc;
  tarsel::transport::shadowsocks::crypto::MemoryConn c(ioc, input, 1 + (mode >> 4));
  nc::RunTask(ioc, DrainShadowQuicStream(c, mode));
  return 0;
}
