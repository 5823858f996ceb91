// Feeds arbitrary bytes to the AEAD stream reader and the datagram decoder. The first byte picks
// the decoder and how the stream is cut into reads; the key is fixed, so seeds made with it
// reach the chunk parser.
#include <boost/asio/io_context.hpp>
#include <cstdint>
#include <numeric>
#include <vector>

#include "common/net/conn/run_for_test.h"
#include "transport/shadowsocks/crypto/memory_conn_for_test.h"
#include "transport/shadowsocks/shadowaead/conn.h"
#include "transport/shadowsocks/shadowaead/packet.h"

namespace ss = tarsel::transport::shadowsocks;
namespace conn = tarsel::common::net::conn;

namespace {

ss::shadowaead::CipherPtr PickCipher(bool chacha) {
  static const auto make = [](bool c) {
    std::vector<uint8_t> key(c ? 32 : 16);
    std::iota(key.begin(), key.end(), 1);
    return *(c ? ss::shadowaead::Chacha20Poly1305(key) : ss::shadowaead::AESGCM(key));
  };
  static const ss::shadowaead::CipherPtr aes = make(false), cc = make(true);
  return chacha ? cc : aes;
}

conn::Task<void> Drain(conn::Conn& c, size_t piece) {
  std::vector<uint8_t> buf(piece);
  for (int i = 0; i < 1000; ++i) {
    conn::IoResult r = co_await c.Read(buf);
    if (r.err && !tarsel::Is(r.err, ss::shadowaead::kZeroChunk)) co_return;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const uint8_t mode = data[0];
  std::vector<uint8_t> input(data + 1, data + size);
  const auto cipher = PickCipher((mode & 0x80) != 0);
  if ((mode & 1) == 0) {
    boost::asio::io_context ioc;
    const size_t read_size = 1 + ((mode >> 1) & 0x3F) * 97;
    auto mem = std::make_shared<ss::crypto::MemoryConn>(ioc, std::move(input), read_size);
    ss::shadowaead::Conn c(mem, cipher);
    const size_t piece = (mode & 2) ? 17 : 65536;
    conn::RunTask(ioc, Drain(c, piece));
  } else {
    std::vector<uint8_t> out(input.size());
    (void)ss::shadowaead::Unpack(out, input, *cipher);
  }
  return 0;
}
