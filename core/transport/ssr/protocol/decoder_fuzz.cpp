// Feeds arbitrary bytes to the protocol decoders as server frames (through the stream
// connection, cut into reads) and as datagrams. The first byte picks the protocol, the form
// and the read size; the key is fixed and the client's first packet is written before reading,
// as the adapter does.
#include <boost/asio/io_context.hpp>
#include <cstdint>
#include <vector>

#include "common/net/conn/run_for_test.h"
#include "transport/shadowsocks/crypto/memory_conn_for_test.h"
#include "transport/ssr/protocol/protocol.h"

namespace ss = tarsel::transport::shadowsocks;
namespace ssr = tarsel::transport::ssr;
namespace conn = tarsel::common::net::conn;

namespace {

const char* const kProtocols[] = {"origin",           "auth_sha1_v4", "auth_aes128_md5",
                                  "auth_aes128_sha1", "auth_chain_a", "auth_chain_b"};

ssr::protocol::ProxyProtocolPtr Pick(size_t i) {
  static const auto all = [] {
    std::vector<ssr::protocol::ProxyProtocolPtr> v;
    for (const char* name : kProtocols) {
      v.push_back(*ssr::protocol::PickProtocol(name, {std::vector<uint8_t>(16, 7), 5, ""}));
    }
    return v;
  }();
  return all[i % all.size()];
}

conn::Task<void> WriteThenDrain(conn::Conn& c, size_t piece) {
  const std::vector<uint8_t> address = {1, 127, 0, 0, 1, 0, 80};
  conn::IoResult w = co_await c.Write(address);
  if (w.err) co_return;
  std::vector<uint8_t> buf(piece);
  for (int i = 0; i < 1000; ++i) {
    conn::IoResult r = co_await c.Read(buf);
    if (r.err) co_return;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const uint8_t mode = data[0];
  std::vector<uint8_t> input(data + 1, data + size);
  const auto protocol = Pick(mode & 7);
  if ((mode & 8) == 0) {
    boost::asio::io_context ioc;
    const size_t read_size = 1 + ((mode >> 4) & 7) * 301;
    auto mem = std::make_shared<ss::crypto::MemoryConn>(ioc, std::move(input), read_size);
    conn::ConnPtr c = protocol->StreamConn(mem, std::vector<uint8_t>(16, 3));
    const size_t piece = (mode & 0x80) ? 7 : 65536;
    conn::RunTask(ioc, WriteThenDrain(*c, piece));
  } else {
    auto p = protocol->ForPackets();
    (void)p->DecodePacket(input);
  }
  return 0;
}
