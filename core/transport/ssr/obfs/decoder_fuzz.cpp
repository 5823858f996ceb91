// Feeds arbitrary bytes to the obfuscations' read sides: the HTTP answer head, the random-head
// reply and, behind a server answer that passes its digests, the TLS records. The first byte
// picks the layer, how the input is cut into reads and the reader's buffer size.
#include <boost/asio/io_context.hpp>
#include <cstdint>
#include <vector>

#include "common/net/conn/run_for_test.h"
#include "transport/shadowsocks/crypto/memory_conn_for_test.h"
#include "transport/ssr/obfs/obfs.h"
#include "transport/ssr/obfs/tls12_ticket.h"

namespace ss = tarsel::transport::shadowsocks;
namespace obfs = tarsel::transport::ssr::obfs;
namespace conn = tarsel::common::net::conn;

namespace {

const obfs::Base& FuzzBase() {
  static const obfs::Base base{"fuzz.example", 443, std::vector<uint8_t>(16, 9), 16, ""};
  return base;
}

// A server answer of 100 bytes that the ticket layer accepts.
std::vector<uint8_t> PassingAnswer(const obfs::TLS12Ticket& ticket) {
  std::vector<uint8_t> a(90, 0x16);
  const auto random_digest = ticket.Hmac10(std::span(a).subspan(11, 22));
  std::copy(random_digest.begin(), random_digest.end(), a.begin() + 33);
  const auto tail = ticket.Hmac10(a);
  a.insert(a.end(), tail.begin(), tail.end());
  return a;
}

conn::Task<void> WriteThenDrain(conn::Conn& c, size_t piece) {
  const std::vector<uint8_t> first = {1, 127, 0, 0, 1, 0, 80};
  conn::IoResult w = co_await c.Write(first);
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
  std::vector<uint8_t> input;
  obfs::ObfsPtr layer;
  switch (mode % 3) {
    case 0:
      layer = obfs::PickObfs("http_simple", FuzzBase())->obfs;
      break;
    case 1:
      layer = obfs::PickObfs("random_head", FuzzBase())->obfs;
      break;
    default: {
      auto ticket = std::make_shared<obfs::TLS12Ticket>(FuzzBase());
      input = PassingAnswer(*ticket);
      layer = ticket;
      break;
    }
  }
  input.insert(input.end(), data + 1, data + size);
  boost::asio::io_context ioc;
  // The ticket answer must arrive in one read; later reads are cut by the mode.
  const size_t read_size = (mode % 3 == 2) ? 100 : 1 + ((mode >> 2) & 7) * 211;
  auto mem = std::make_shared<ss::crypto::MemoryConn>(ioc, std::move(input), read_size);
  conn::ConnPtr c = layer->StreamConn(mem);
  conn::RunTask(ioc, WriteThenDrain(*c, (mode & 0x80) ? 5 : 65536));
  return 0;
}
