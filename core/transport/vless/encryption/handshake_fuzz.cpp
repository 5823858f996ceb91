// Feeds arbitrary bytes to the server handshake as the client's hello (and what follows it).
// The first byte picks the key chain, the mode and how the bytes are cut into reads; the keys
// are fixed, so seeds made with them reach the sealed fields, the ticket lookup and the records.
#include <boost/asio/io_context.hpp>
#include <cstdint>
#include <memory>
#include <vector>

#include "common/net/conn/run_for_test.h"
#include "transport/vless/encryption/fuzz_keys_for_test.h"
#include "transport/vless/encryption/memory_conn_for_test.h"
#include "transport/vless/encryption/server_instance.h"
#include "transport/vless/encryption/settings.h"

namespace enc = tarsel::transport::vless::encryption;
namespace conn = tarsel::common::net::conn;

namespace {

// Index: bit 0 picks the chain (X25519 alone, or X25519 then ML-KEM-768), bits 1-2 the mode.
std::shared_ptr<enc::ServerInstance> PickServer(unsigned index) {
  static std::vector<std::shared_ptr<enc::ServerInstance>> servers = [] {
    std::vector<std::shared_ptr<enc::ServerInstance>> all;
    const auto secrets = enc::FuzzServerSecrets();
    for (int mode : {enc::kNative, enc::kXorPub, enc::kRandom}) {
      for (bool chain : {false, true}) {
        auto s = std::make_shared<enc::ServerInstance>();
        std::vector<std::vector<uint8_t>> keys = {secrets[0]};
        if (chain) keys.push_back(secrets[1]);
        (void)s->Init(keys, mode, 600, 0, "100-35-35");
        all.push_back(s);
      }
    }
    return all;
  }();
  return servers[index % servers.size()];
}

conn::Task<void> Serve(enc::ServerInstance& server, conn::ConnPtr raw) {
  auto c = co_await server.Handshake(raw);
  if (!c) co_return;
  std::vector<uint8_t> buf(4096);
  for (int i = 0; i < 100; ++i) {
    conn::IoResult r = co_await (*c)->Read(buf);
    if (r.err) co_return;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const uint8_t mode = data[0];
  boost::asio::io_context ioc;
  const size_t read_size = (mode & 0x80) ? 1 + (mode >> 3 & 0x0F) * 61 : 1 << 20;
  auto mem = std::make_shared<enc::MemoryConn>(ioc, std::vector<uint8_t>(data + 1, data + size),
                                               read_size);
  conn::RunTask(ioc, Serve(*PickServer(mode & 0x07), mem));
  return 0;
}
