// Feeds arbitrary bytes to the Shadowsocks 2022 decoders: the server's request reader (one key
// or several users), the client's response reader, and both datagram openers. The first byte
// picks the decoder; the keys are fixed, so seeds made with them reach the header parsers.
#include <boost/asio/io_context.hpp>
#include <cstdint>
#include <vector>

#include "common/net/conn/run_for_test.h"
#include "transport/shadowsocks/crypto/memory_conn_for_test.h"
#include "transport/shadowsocks/ss2022/packet_codec.h"
#include "transport/shadowsocks/ss2022/stream_conn.h"

namespace ss = tarsel::transport::shadowsocks;
namespace conn = tarsel::common::net::conn;
namespace ss2022 = ss::ss2022;

namespace {

// Fixed clock so that seeds keep their valid timestamps.
constexpr int64_t kNow = 1700000000;

ss2022::MethodPtr FuzzMethod(bool users, bool chacha) {
  const char* name = chacha ? "2022-blake3-chacha20-poly1305" : "2022-blake3-aes-128-gcm";
  const char* password = chacha  ? "ICEiIyQlJicoKSorLC0uLzAxMjM0NTY3ODk6Ozw9Pj8="
                         : users ? "AAECAwQFBgcICQoLDA0ODw==:QEFCQ0RFRkdISUpLTE1OTw=="
                                 : "AAECAwQFBgcICQoLDA0ODw==";
  return *ss2022::Method::New(name, password, [] { return kNow; });
}

conn::Task<void> Drain(conn::Conn& c) {
  std::vector<uint8_t> buf(4096);
  for (int i = 0; i < 1000; ++i) {
    conn::IoResult r = co_await c.Read(buf);
    if (r.err) co_return;
  }
}

conn::Task<void> ServeRequest(std::shared_ptr<ss2022::StreamConn> c) {
  auto target = co_await c->ReadRequest();
  if (target) co_await Drain(*c);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const uint8_t mode = data[0];
  std::vector<uint8_t> input(data + 1, data + size);
  const bool users = (mode & 0x10) != 0;
  const bool chacha = (mode & 0x20) != 0;
  const auto method = FuzzMethod(users && !chacha, chacha);
  boost::asio::io_context ioc;
  const size_t read_size = 1 + (mode >> 6) * 211;
  switch (mode & 3) {
    case 0: {
      auto mem = std::make_shared<ss::crypto::MemoryConn>(ioc, std::move(input), read_size);
      auto service = std::make_shared<const ss2022::Service>(method);
      conn::RunTask(ioc, ServeRequest(ss2022::StreamConn::Server(mem, service)));
      break;
    }
    case 1: {
      // A client that sent its request reads whatever comes back.
      auto mem = std::make_shared<ss::crypto::MemoryConn>(ioc, std::move(input), read_size);
      auto c = ss2022::StreamConn::Client(
          mem, method,
          tarsel::transport::socks5::Addr(std::vector<uint8_t>{1, 127, 0, 0, 1, 0, 80}));
      (void)conn::RunTask(ioc, c->SendRequest());
      conn::RunTask(ioc, Drain(*c));
      break;
    }
    case 2: {
      ss2022::ServerCodec server(std::make_shared<const ss2022::Service>(method));
      (void)server.Unpack(input, {});
      (void)server.Unpack(input, {});
      break;
    }
    default: {
      ss2022::ClientCodec client(method);
      std::vector<uint8_t> block(64 + ss2022::kMaxPacketOverhead);
      const std::vector<uint8_t> plain = {1, 127, 0, 0, 1, 0, 53, 'q'};
      (void)client.Pack(block, plain);
      (void)client.Unpack(input);
      break;
    }
  }
  return 0;
}
