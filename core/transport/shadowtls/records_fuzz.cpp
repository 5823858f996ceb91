// Feeds arbitrary bytes to what reads a ShadowTLS peer's records (the first byte picks which,
// and how many bytes each network read gives): the ClientHello and ServerHello parsers, the
// handshake stream of a version 3 client, and the version 2 and 3 data streams. Every reader
// must stop at the end of the input.
#include <boost/asio/io_context.hpp>
#include <cstdint>
#include <vector>

#include "common/net/conn/run_for_test.h"
#include "transport/shadowsocks/crypto/memory_conn_for_test.h"
#include "transport/shadowtls/client_hello.h"
#include "transport/shadowtls/record.h"
#include "transport/shadowtls/shadow_conn.h"
#include "transport/shadowtls/stream_wrapper.h"
#include "transport/shadowtls/verified_conn.h"

namespace conn = tarsel::common::net::conn;
namespace stls = tarsel::transport::shadowtls;

namespace {

conn::Task<void> DrainFuzzReader(conn::ConnPtr c) {
  std::vector<uint8_t> buf(1000);
  for (int i = 0; i < 100000; ++i) {
    conn::IoResult r = co_await c->Read(buf);
    if (r.err) co_return;
  }
}

// A version 3 pair of chains over the fixed server random of the seeds.
stls::Hmac FuzzChain(uint8_t label) {
  stls::Hmac h("fuzz");
  stls::HmacReset(h, std::vector<uint8_t>(32, 0x5a), label);
  return h;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const uint8_t mode = data[0];
  const std::span<const uint8_t> input(data + 1, size - 1);
  switch (mode % 4) {
    case 0: {
      (void)stls::IsServerHelloSupportTLS13(input);
      (void)stls::ServerRandom(input);
      (void)stls::ExtractServerName(input);
      (void)stls::VerifyClientHello(input, {{"a", "fuzz"}, {"b", "other"}});
      return 0;
    }
    default:
      break;
  }
  boost::asio::io_context ioc;
  auto mem = std::make_shared<tarsel::transport::shadowsocks::crypto::MemoryConn>(
      ioc, std::vector<uint8_t>(input.begin(), input.end()), 1 + (mode >> 2) * 31);
  conn::ConnPtr reader;
  switch (mode % 4) {
    case 1:
      reader = std::make_shared<stls::StreamWrapper>(mem, "fuzz");
      break;
    case 2:
      reader = std::make_shared<stls::ShadowConn>(mem);
      break;
    default:
      reader =
          std::make_shared<stls::VerifiedConn>(mem, FuzzChain('C'), FuzzChain('S'), FuzzChain('I'));
      break;
  }
  conn::RunTask(ioc, DrainFuzzReader(reader));
  return 0;
}
